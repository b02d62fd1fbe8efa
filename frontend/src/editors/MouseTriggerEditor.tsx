// Modal editor that records a mouse trigger ("ctrl+shift+middle"): Ctrl, Alt or Shift held
// while the middle, back or forward button is pressed in the recording area.
//
// Props:
//   value     the stored mouse trigger text, or null/undefined
//   onSave(draft)  Save or a click beside the dialog; draft is null when removed
//   onCancel()     Cancel; nothing changes
// The editor saves nothing itself; render it while open and unmount it in both callbacks.
import { useEffect, useRef, useState } from "react";
import { useApp } from "../store/AppContext";
import EditorDialog, { useRefocus } from "./EditorDialog";
import { mouseModifierForKey, mouseTriggerText, type MouseModifier } from "./hotkeyText";
import { MouseTriggerDisplay } from "./TriggerDisplay";

export interface MouseTriggerEditorProps {
  value: string | null | undefined;
  onSave: (draft: string | null) => void;
  onCancel: () => void;
}

const UNSUPPORTED_NOTE_MS = 1500;

export default function MouseTriggerEditor(props: MouseTriggerEditorProps) {
  const { t } = useApp();
  const current = props.value ? props.value : null;
  const [draft, setDraft] = useState<string | null>(current);
  const [unsupported, setUnsupported] = useState(false);
  const held = useRef(new Set<MouseModifier>());
  const noteTimer = useRef<number | undefined>(undefined);
  const areaRef = useRef<HTMLDivElement>(null);
  const refocus = useRefocus(areaRef);

  useEffect(() => {
    // Seen before anything else on the page, so a press in the area never reaches
    // another handler (or starts a paste, a scroll or a navigation).
    const onPress = (e: MouseEvent) => {
      const area = areaRef.current;
      if (!area || !(e.target instanceof Node) || !area.contains(e.target)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      const modifiers = new Set<string>(held.current);
      if (e.ctrlKey) modifiers.add("ctrl");
      if (e.altKey) modifiers.add("alt");
      if (e.shiftKey) modifiers.add("shift");
      const text = mouseTriggerText(e.button, modifiers);
      window.clearTimeout(noteTimer.current);
      if (text === null) {
        setUnsupported(true);
        noteTimer.current = window.setTimeout(() => setUnsupported(false), UNSUPPORTED_NOTE_MS);
        return;
      }
      setUnsupported(false);
      setDraft(text);
    };
    window.addEventListener("mousedown", onPress, true);
    return () => {
      window.removeEventListener("mousedown", onPress, true);
      window.clearTimeout(noteTimer.current);
    };
  }, []);

  const onKey = (down: boolean) => (e: React.KeyboardEvent<HTMLDivElement>) => {
    e.preventDefault();
    e.stopPropagation();
    const modifier = mouseModifierForKey(e.key);
    if (!modifier) return;
    if (down) held.current.add(modifier);
    else held.current.delete(modifier);
  };

  const stopDefault = (e: React.SyntheticEvent) => e.preventDefault();

  const clearTransient = () => {
    held.current.clear();
    window.clearTimeout(noteTimer.current);
    setUnsupported(false);
  };

  const links = [
    {
      symbol: "↺",
      label: t("label.hotkey_reset"),
      onClick: () => {
        clearTransient();
        setDraft(current);
        refocus();
      },
    },
    {
      symbol: "✕",
      label: t("label.hotkey_delete"),
      onClick: () => {
        clearTransient();
        setDraft(null);
        refocus();
      },
    },
  ];

  const area = (
    <>
      {draft ? (
        <MouseTriggerDisplay trigger={draft} size="large" />
      ) : (
        <span className="hotkey-editor-placeholder">{t("label.mouse_click_to_record")}</span>
      )}
      {unsupported && <span className="hotkey-editor-unsupported">{t("label.mouse_unsupported_button")}</span>}
    </>
  );

  return (
    <EditorDialog
      title={t("label.mouse_editor_title")}
      instruction={t("label.mouse_editor_instruction")}
      areaRef={areaRef}
      areaProps={{
        onKeyDown: onKey(true),
        onKeyUp: onKey(false),
        onAuxClick: stopDefault,
        onMouseUp: stopDefault,
        onContextMenu: stopDefault,
      }}
      area={area}
      links={links}
      notes={draft ? <p className="hotkey-editor-note">{t("hint.mouse_software_conflict")}</p> : null}
      onSave={() => props.onSave(draft)}
      onCancel={props.onCancel}
    />
  );
}
