#pragma once

#include <memory>

#include "platform/audio_capture.hpp"

namespace korvala::platform::gstreamer {

// Speech capture from the sound server's pulse interface (PulseAudio, or
// PipeWire's pulse server) with GStreamer. Initialises GStreamer; a program
// without its plugins gets a capture whose starts fail and whose list is empty.
std::shared_ptr<AudioCapture> make_audio_capture();

}  // namespace korvala::platform::gstreamer
