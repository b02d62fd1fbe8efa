import type { ClipboardPreview } from "../store/types";

export const WINDOW_WIDTH = 485;
export const SPLASH_HEIGHT = 200;
export const SETTINGS_START_HEIGHT = 580;
export const SETTINGS_MAX_HEIGHT = 800;
export const PANEL_MAX_HEIGHT = 500;
export const TITLE_BAR_HEIGHT = 27;
export const PANEL_BASE_HEIGHT = 144;
export const TITLE_BAR_ALLOWANCE = 30;
export const ACTION_ROW_HEIGHT = 50;
export const ACTION_ROWS_COUNTED = 5;
export const PREVIEW_EXTRA_TEXT_ROWS = 70;
export const PREVIEW_EXTRA_IMAGE = 62;
export const PREVIEW_EXTRA_OTHER = 48;

export function previewPresent(preview: ClipboardPreview | null | undefined): boolean {
  return !!preview && preview.content_type !== "empty";
}

export interface WindowHeightInput {
  settingsOpen: boolean;
  // Measured height of the settings view, 0 before it has measured itself.
  settingsHeight: number;
  // The page draws its own title bar when the system's is off.
  customTitleBar: boolean;
  preview: ClipboardPreview | null | undefined;
  anyTextRowShown: boolean;
  visibleActionCount: number;
}

export function windowHeight(input: WindowHeightInput): number {
  const titleBar = input.customTitleBar ? TITLE_BAR_HEIGHT : 0;
  if (input.settingsOpen) {
    if (input.settingsHeight > 0) {
      return Math.min(SETTINGS_MAX_HEIGHT, input.settingsHeight + titleBar);
    }
    return SETTINGS_START_HEIGHT;
  }

  const present = previewPresent(input.preview);
  const type = input.preview?.content_type;
  let extra = 0;
  if (type === "text" && input.anyTextRowShown) extra = PREVIEW_EXTRA_TEXT_ROWS;
  else if (type === "image" && present) extra = PREVIEW_EXTRA_IMAGE;
  else if (present) extra = PREVIEW_EXTRA_OTHER;

  const base = PANEL_BASE_HEIGHT - (input.customTitleBar ? TITLE_BAR_ALLOWANCE : 0);
  const rows = Math.min(Math.max(0, input.visibleActionCount), ACTION_ROWS_COUNTED);
  return Math.min(PANEL_MAX_HEIGHT, titleBar + base + extra + rows * ACTION_ROW_HEIGHT);
}
