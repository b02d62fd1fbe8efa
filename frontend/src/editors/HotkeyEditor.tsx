// Modal editor that records a key combination as hotkey text ("<ctrl>+<shift>+k").
//
// Props:
//   value        the stored hotkey text, or null/undefined when there is none
//   title        optional; defaults to the text of label.hotkey_editor_title
//   instruction  optional; defaults to the text of label.hotkey_editor_instruction
//   chordMode    the main trigger's chord: shows the double-tap switch, hides the conflict notes
//   doubleTap    chord mode only: the stored flag (on unless false)
//   onSave(draft, doubleTap)  Save or a click beside the dialog; draft is null when removed
//   onCancel()               Cancel; nothing changes
// The editor saves nothing itself; render it while open and unmount it in both callbacks.
import { useRef, useState } from "react";
import ToggleSwitch from "../components/ToggleSwitch";
import { useApp } from "../store/AppContext";
import EditorDialog, { useRefocus } from "./EditorDialog";
import { hotkeyTextFromTokens, hotkeyToChordText, isSystemConflict, keyToken } from "./hotkeyText";
import { ChordBadges, HotkeyTextDisplay } from "./TriggerDisplay";

export interface HotkeyEditorProps {
  value: string | null | undefined;
  title?: string;
  instruction?: string;
  chordMode?: boolean;
  doubleTap?: boolean;
  onSave: (draft: string | null, doubleTap: boolean) => void;
  onCancel: () => void;
}

export default function HotkeyEditor(props: HotkeyEditorProps) {
  const { t } = useApp();
  const current = props.value ? props.value : null;
  const [draft, setDraft] = useState<string | null>(current);
  const [doubleTap, setDoubleTap] = useState(props.doubleTap !== false);
  const [conflict, setConflict] = useState(isSystemConflict(current));
  // Grows until reset: releasing a key does not take it out.
  const pressed = useRef<string[]>([]);
  const areaRef = useRef<HTMLDivElement>(null);
  const refocus = useRefocus(areaRef);

  const onKeyDown = (e: React.KeyboardEvent<HTMLDivElement>) => {
    e.preventDefault();
    e.stopPropagation();
    const token = keyToken(e);
    // A comma cannot be a chord key: the chord text uses it to mark the repeated key.
    if (!token || (props.chordMode && token === ",")) return;
    if (pressed.current.includes(token)) return;
    pressed.current = [...pressed.current, token];
    const next = hotkeyTextFromTokens(pressed.current);
    setDraft(next);
    setConflict(isSystemConflict(next));
  };

  const swallow = (e: React.KeyboardEvent<HTMLDivElement>) => {
    e.preventDefault();
    e.stopPropagation();
  };

  const links = [
    {
      symbol: "↺",
      label: t("label.hotkey_reset"),
      onClick: () => {
        pressed.current = [];
        setDraft(current);
        setConflict(isSystemConflict(current));
        refocus();
      },
    },
    {
      symbol: "⏏",
      label: t("label.hotkey_re_record"),
      onClick: () => {
        pressed.current = [];
        setDraft(null);
        setConflict(false);
        refocus();
      },
    },
    {
      symbol: "✕",
      label: t("label.hotkey_delete"),
      onClick: () => {
        pressed.current = [];
        setDraft(null);
        setConflict(false);
        refocus();
      },
    },
  ];

  let area;
  if (props.chordMode && doubleTap && draft) area = <ChordBadges chord={hotkeyToChordText(draft)} size="large" />;
  else if (draft) area = <HotkeyTextDisplay hotkey={draft} size="large" />;
  else area = <span className="hotkey-editor-placeholder">{t("label.hotkey_click_to_record")}</span>;

  let notes = null;
  if (!props.chordMode) {
    if (conflict) notes = <p className="hotkey-editor-note hotkey-editor-note--warning">{t("warn.hotkey_system_conflict")}</p>;
    else if (draft) notes = <p className="hotkey-editor-note">{t("hint.hotkey_test_after_save")}</p>;
  }

  const extra = props.chordMode ? (
    <div className="hotkey-editor-double-tap">
      <div>
        <div className="hotkey-editor-double-tap-title">{t("label.double_tap")}</div>
        <div className="hotkey-editor-double-tap-desc">{t("label.double_tap_desc")}</div>
      </div>
      <ToggleSwitch checked={doubleTap} onChange={(checked: boolean) => setDoubleTap(checked)} />
    </div>
  ) : null;

  return (
    <EditorDialog
      title={props.title || t("label.hotkey_editor_title")}
      instruction={props.instruction || t("label.hotkey_editor_instruction")}
      areaRef={areaRef}
      areaProps={{ onKeyDown, onKeyUp: swallow }}
      area={area}
      links={links}
      extra={extra}
      notes={notes}
      onSave={() => props.onSave(draft, doubleTap)}
      onCancel={props.onCancel}
    />
  );
}
