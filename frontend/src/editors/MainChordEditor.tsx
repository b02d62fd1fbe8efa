// The main trigger's chord editor: the hotkey editor in chord mode, speaking chord text.
//
// Props:
//   chord      the stored chord ("Super+Ctrl+Alt+V,V"), or null/undefined
//   doubleTap  the stored flag; treated as on unless it is false
//   onSave(chord, doubleTap)  chord is the chord text to store, or null when removed
//   onCancel()
import { useApp } from "../store/AppContext";
import HotkeyEditor from "./HotkeyEditor";
import { chordToHotkeyText, hotkeyToChordText } from "./hotkeyText";

export interface MainChordEditorProps {
  chord: string | null | undefined;
  doubleTap: boolean | undefined;
  onSave: (chord: string | null, doubleTap: boolean) => void;
  onCancel: () => void;
}

export default function MainChordEditor(props: MainChordEditorProps) {
  const { t } = useApp();
  return (
    <HotkeyEditor
      value={props.chord ? chordToHotkeyText(props.chord) : null}
      title={t("label.chord_editor_title")}
      instruction={t("label.chord_editor_instruction")}
      chordMode
      doubleTap={props.doubleTap !== false}
      onSave={(draft, doubleTap) => props.onSave(draft ? hotkeyToChordText(draft) : null, doubleTap)}
      onCancel={props.onCancel}
    />
  );
}
