# The inputs PipeWire's own GStreamer device provider lists, one node name a
# line: what a program that used every provider would show a second time.
import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst

Gst.init(None)
provider = Gst.DeviceProviderFactory.get_by_name("pipewiredeviceprovider")
for device in provider.get_devices() if provider else []:
    properties = device.get_properties()
    if device.has_classes("Audio/Source") and properties is not None:
        print(properties.get_string("node.name"))
