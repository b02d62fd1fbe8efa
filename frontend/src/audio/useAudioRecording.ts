import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { backendApi } from "../api/backendApi";
import { appWindow, emit, listen } from "../api/bridge";
import { useInOrder } from "../hooks/useInOrder";
import { logError } from "../lib/logError";
import { captureDeviceId, transcriptionLanguages } from "./recordingOptions";

export type RecordingState = "idle" | "recording" | "paused" | "stopping" | "processing";
export type RecordingSource = "prompt" | "action";
export type RecordingTarget = "text" | "clipboard" | "paste";

export interface AudioRecordingOptions {
  preferredMicrophoneId: string | null | undefined;
  devices: { deviceId: string; label: string }[];
  getLanguages: () => { input: string; output: string };
  prepareForOutput: () => Promise<() => Promise<void>>;
  onPromptText: (text: string) => void;
  t: (key: string) => string;
}

export interface AudioRecording {
  state: RecordingState;
  source: RecordingSource;
  target: RecordingTarget;
  error: string | null;
  start(source: RecordingSource, target: RecordingTarget): Promise<void>;
  pause(): void;
  resume(): void;
  stop(): Promise<void>;
}

// The in-page event the frame raises for the backend's "start-recording".
export const HOTKEY_START_EVENT = "hotkey-start-recording";
// The shell's capture ended by itself (sound server gone, stream error, or the
// recording reached the most a transcription takes).
export const CAPTURE_ENDED_EVENT = "audio-capture-ended";
// The capture keeps running this long after stop so the last word is not cut off.
export const STOP_GRACE_MS = 750;
export const TRANSCRIPTION_ERROR_MS = 5000;

// The capture commands reach the shell one after another, in the order they were given.
const CAPTURE_QUEUE = "capture";

interface HotkeyDetail {
  execution_mode?: unknown;
  cursor_x?: unknown;
  cursor_y?: unknown;
}

const coordinate = (value: unknown): number =>
  typeof value === "number" && Number.isFinite(value) ? value : 0;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// The overlay only listens; a lost state is not worth reporting.
function emitQuietly(event: string, payload: unknown): void {
  emit(event, payload).catch(() => {});
}

function hideOverlayQuietly(): void {
  backendApi.hideRecordingOverlay().catch(() => {});
}

// Subscribes for the lifetime of an effect; the returned function also drops a
// subscription that is answered after the effect has ended.
function subscribe(event: string, handler: (payload: unknown) => void): () => void {
  let active = true;
  let off: (() => void) | null = null;
  listen(event, (e) => handler(e.payload)).then(
    (unlisten) => {
      if (active) off = unlisten;
      else unlisten();
    },
    (e) => logError(`Failed to listen for ${event}`, e),
  );
  return () => {
    active = false;
    off?.();
  };
}

export function useAudioRecording(opts: AudioRecordingOptions): AudioRecording {
  const [state, setStateValue] = useState<RecordingState>("idle");
  const [source, setSourceValue] = useState<RecordingSource>("prompt");
  const [target, setTargetValue] = useState<RecordingTarget>("text");
  const [error, setErrorValue] = useState<string | null>(null);

  // Event handlers and the async stop sequence read the latest values through refs.
  const optsRef = useRef(opts);
  useLayoutEffect(() => {
    optsRef.current = opts;
  });
  const stateRef = useRef<RecordingState>("idle");
  const sourceRef = useRef<RecordingSource>("prompt");
  const targetRef = useRef<RecordingTarget>("text");
  const startingRef = useRef(false);
  // A capture of ours runs in the shell (started and not yet stopped).
  const capturingRef = useRef(false);
  // The capture ended by itself before its start was answered.
  const endedEarlyRef = useRef(false);
  const mountedRef = useRef(true);
  const errorTimerRef = useRef<ReturnType<typeof setTimeout> | null>(null);
  const inOrder = useInOrder();

  const setState = useCallback((next: RecordingState) => {
    stateRef.current = next;
    setStateValue(next);
  }, []);

  const setError = useCallback((text: string | null, clearAfterMs?: number) => {
    if (errorTimerRef.current !== null) {
      clearTimeout(errorTimerRef.current);
      errorTimerRef.current = null;
    }
    setErrorValue(text);
    if (text !== null && clearAfterMs !== undefined) {
      errorTimerRef.current = setTimeout(() => {
        errorTimerRef.current = null;
        setErrorValue(null);
      }, clearAfterMs);
    }
  }, []);

  // Callers make sure the state is "idle" and no other start is under way.
  // The recording shows only once the shell's capture runs: speech that
  // follows the cue is never lost to a slow start. The overlay (`overlayAt`)
  // is shown by the shell itself as the capture starts: a round trip through
  // a busy page would show it late, and the recording would hold more than
  // the span shown. `cue` runs after, then the state changes.
  const beginRecording = useCallback(
    async (
      src: RecordingSource,
      tgt: RecordingTarget,
      cue?: () => Promise<void>,
      overlayAt?: { x: number; y: number },
    ): Promise<void> => {
      setError(null);
      sourceRef.current = src;
      targetRef.current = tgt;
      setSourceValue(src);
      setTargetValue(tgt);
      endedEarlyRef.current = false;
      const { preferredMicrophoneId, devices } = optsRef.current;
      const deviceId = captureDeviceId(preferredMicrophoneId, devices);
      try {
        await inOrder(() => backendApi.startAudioCapture(deviceId, overlayAt), CAPTURE_QUEUE);
      } catch (e) {
        logError("Failed to start recording", e);
        setError(optsRef.current.t("error.mic_access"));
        if (src === "action") hideOverlayQuietly();
        return;
      }
      if (!mountedRef.current) {
        // The panel went away while the shell was starting: nobody would ever stop it.
        backendApi.cancelAudioCapture().catch(() => {});
        if (src === "action") hideOverlayQuietly();
        return;
      }
      capturingRef.current = true;
      await cue?.();
      setState("recording");
    },
    [inOrder, setError, setState],
  );

  // Audio captured while paused is not kept.
  const pause = useCallback(() => {
    if (stateRef.current !== "recording") return;
    setState("paused");
    inOrder(() => backendApi.pauseAudioCapture(), CAPTURE_QUEUE).catch((e) =>
      logError("Failed to pause recording", e),
    );
  }, [inOrder, setState]);

  const resume = useCallback(() => {
    if (stateRef.current !== "paused") return;
    setState("recording");
    inOrder(() => backendApi.resumeAudioCapture(), CAPTURE_QUEUE).catch((e) =>
      logError("Failed to resume recording", e),
    );
  }, [inOrder, setState]);

  const stop = useCallback(async () => {
    // A second stop while the first one is still winding down would run the sequence twice.
    if (stateRef.current !== "recording" && stateRef.current !== "paused") return;
    const { input, output } = optsRef.current.getLanguages();
    const { language, outputLanguage } = transcriptionLanguages(input, output);
    const src = sourceRef.current;
    const tgt = targetRef.current;

    setState("stopping");
    if (src === "action") emitQuietly("overlay-state", "stopping");
    await sleep(STOP_GRACE_MS);

    let recordingId: string | null = null;
    let failure: unknown = null;
    try {
      const captured = await inOrder(() => backendApi.stopAudioCapture(), CAPTURE_QUEUE);
      if (typeof captured?.recordingId === "string") recordingId = captured.recordingId;
      else failure = new Error("nothing audible was captured");
    } catch (e) {
      failure = e;
    }
    capturingRef.current = false;

    setState("processing");
    if (src === "action") {
      emitQuietly("overlay-state", "processing");
      backendApi.setOverlayProcessing().catch(() => {});
    }

    try {
      if (recordingId === null) throw failure;
      const restore = tgt === "paste" ? await optsRef.current.prepareForOutput() : null;
      try {
        const reply = await backendApi.transcribeAudioRecording(recordingId, tgt, language, outputLanguage);
        if (src === "prompt" && typeof reply?.result === "string") {
          optsRef.current.onPromptText(reply.result);
        }
      } catch (e) {
        logError("Transcription failed", e);
        setError(optsRef.current.t("error.transcription_failed"), TRANSCRIPTION_ERROR_MS);
      } finally {
        if (restore) {
          try {
            await restore();
          } catch (e) {
            logError("[Panel] cleanup failed", e);
          }
        }
      }
    } catch (e) {
      // Nothing audible, or no capture to stop: nothing is sent.
      logError("[Panel] Recording post-processing failed", e);
      setError(optsRef.current.t("error.transcription_failed"), TRANSCRIPTION_ERROR_MS);
    } finally {
      if (src === "action") {
        backendApi.hideRecordingOverlay().catch((e) => logError("[Panel] failed to hide overlay", e));
      }
      setState("idle");
    }
  }, [inOrder, setError, setState]);

  // One start at a time; a capture that ended before its start was answered is stopped at once.
  const startGuarded = useCallback(
    async (begin: () => Promise<void>) => {
      if (stateRef.current !== "idle" || startingRef.current) return;
      startingRef.current = true;
      try {
        await begin();
      } finally {
        startingRef.current = false;
      }
      if (endedEarlyRef.current) {
        endedEarlyRef.current = false;
        await stop();
      }
    },
    [stop],
  );

  const start = useCallback(
    (src: RecordingSource, tgt: RecordingTarget) => startGuarded(() => beginRecording(src, tgt)),
    [beginRecording, startGuarded],
  );

  // A speech action's global hotkey: the first press starts, the second stops.
  useEffect(() => {
    const onHotkey = async (event: Event) => {
      const detail = ((event as CustomEvent<HotkeyDetail | null>).detail ?? {}) as HotkeyDetail;
      const current = stateRef.current;
      if (current === "recording" || current === "paused") {
        await stop();
        return;
      }
      const tgt: RecordingTarget = detail.execution_mode === "clipboard" ? "clipboard" : "paste";
      await startGuarded(async () => {
        const overlayAt = { x: coordinate(detail.cursor_x), y: coordinate(detail.cursor_y) };
        await beginRecording(
          "action",
          tgt,
          async () => {
            // After the cue: a page put away runs slower on a busy machine. Not
            // awaited: the capture runs in the shell whatever the window's state.
            try {
              appWindow()
                .minimize()
                .catch((e) => logError("[Panel] minimize failed", e));
            } catch (e) {
              logError("[Panel] minimize failed", e);
            }
          },
          overlayAt,
        );
      });
    };
    const listener = (event: Event) => void onHotkey(event);
    window.addEventListener(HOTKEY_START_EVENT, listener);
    return () => window.removeEventListener(HOTKEY_START_EVENT, listener);
  }, [beginRecording, startGuarded, stop]);

  // The shell ended the capture (sound server gone, size limit): what was captured is sent as on a stop.
  useEffect(
    () =>
      subscribe(CAPTURE_ENDED_EVENT, (payload) => {
        const reason = (payload as { reason?: unknown } | null)?.reason;
        if (reason === "size_limit") logError("[Panel] recording ended at the size a transcription takes", reason);
        else logError("[Panel] recording ended by the sound server", typeof reason === "string" ? reason : "unknown");
        if (startingRef.current) endedEarlyRef.current = true;
        else void stop();
      }),
    [stop],
  );

  // Teardown: no capture outlives the panel.
  useEffect(() => {
    mountedRef.current = true;
    return () => {
      mountedRef.current = false;
      if (capturingRef.current) {
        capturingRef.current = false;
        backendApi.cancelAudioCapture().catch(() => {});
      }
      if (errorTimerRef.current !== null) clearTimeout(errorTimerRef.current);
    };
  }, []);

  return { state, source, target, error, start, pause, resume, stop };
}
