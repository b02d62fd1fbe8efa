import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { backendApi } from "../api/backendApi";
import { appWindow, emit } from "../api/bridge";
import { logError } from "../lib/logError";
import { withTimeout } from "../lib/withTimeout";
import { startLevelMeter, type LevelMeter } from "./levelMeter";
import { openCaptureContext, type PcmCapture } from "./pcmCapture";
import type { PcmRecording } from "./pcm";
import { audioConstraints, sampleRateOf, transcriptionLanguages } from "./recordingOptions";
import { toWav } from "./wav";

export type RecordingState = "idle" | "recording" | "paused" | "stopping" | "processing";
export type RecordingSource = "prompt" | "action";
export type RecordingTarget = "text" | "clipboard" | "paste";

export interface AudioRecordingOptions {
  audioSettings: Record<string, unknown> | null | undefined;
  preferredMicrophoneId: string | null | undefined;
  devices: { deviceId: string; label: string; aliases?: string[] }[];
  refreshDevices: () => Promise<void>;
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
// The capture keeps running this long after stop so the last word is not cut off.
export const STOP_GRACE_MS = 750;
export const TRANSCRIPTION_ERROR_MS = 5000;
// A conversion the web view never finishes must not hold the panel in "processing".
export const CONVERSION_LIMIT_MS = 5000;

// Long recordings may take longer to resample: a tenth of their length when that is more.
function conversionLimit(recording: PcmRecording): number {
  const durationMs = (recording.frames / recording.sampleRate) * 1000;
  return Math.max(CONVERSION_LIMIT_MS, Math.ceil(durationMs / 10));
}

interface HotkeyDetail {
  execution_mode?: unknown;
  cursor_x?: unknown;
  cursor_y?: unknown;
}

const coordinate = (value: unknown): number =>
  typeof value === "number" && Number.isFinite(value) ? value : 0;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// The overlay only listens; a lost level or state is not worth reporting.
function emitQuietly(event: string, payload: unknown): void {
  emit(event, payload).catch(() => {});
}

function stopTracks(stream: MediaStream | null): void {
  stream?.getTracks().forEach((track) => track.stop());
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
  const captureRef = useRef<PcmCapture | null>(null);
  const streamRef = useRef<MediaStream | null>(null);
  const meterRef = useRef<LevelMeter | null>(null);
  const errorTimerRef = useRef<ReturnType<typeof setTimeout> | null>(null);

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

  const stopMeter = useCallback(() => {
    meterRef.current?.stop();
    meterRef.current = null;
  }, []);

  const hideOverlayQuietly = () => {
    backendApi.hideRecordingOverlay().catch(() => {});
  };

  // Callers make sure the state is "idle" and no other start is under way.
  const beginRecording = useCallback(
    async (src: RecordingSource, tgt: RecordingTarget) => {
      setError(null);
      sourceRef.current = src;
      targetRef.current = tgt;
      setSourceValue(src);
      setTargetValue(tgt);
      const { audioSettings, preferredMicrophoneId, devices, refreshDevices } = optsRef.current;
      let stream: MediaStream | null = null;
      // The audio context gets ready while the microphone opens: the recording then starts
      // with the stream instead of after the context's own start-up.
      const preparing = openCaptureContext();
      preparing.catch(() => {});
      try {
        stream = await navigator.mediaDevices.getUserMedia({
          audio: audioConstraints(audioSettings, preferredMicrophoneId, devices),
        });
        streamRef.current = stream;
        // Labels only become readable once access has been granted. Capture starts meanwhile.
        const refreshing = refreshDevices().catch(() => {});
        const capture = (await preparing).attach(stream);
        await refreshing;
        try {
          meterRef.current = startLevelMeter((await preparing).context, capture.source, (level) =>
            emitQuietly("overlay-amplitude", { level }),
          );
        } catch {
          // Recording goes on without levels; the overlay shows a flat line.
        }
        captureRef.current = capture;
        setState("recording");
      } catch (e) {
        logError("Failed to start recording", e);
        // Release whatever was opened so the microphone and the level timer do not stay on.
        stopMeter();
        preparing.then((audio) => audio.close(), () => {});
        stopTracks(stream);
        streamRef.current = null;
        captureRef.current = null;
        setError(optsRef.current.t("error.mic_access"));
        if (src === "action") hideOverlayQuietly();
      }
    },
    [setError, setState, stopMeter],
  );

  const start = useCallback(
    async (src: RecordingSource, tgt: RecordingTarget) => {
      if (stateRef.current !== "idle" || startingRef.current) return;
      startingRef.current = true;
      try {
        await beginRecording(src, tgt);
      } finally {
        startingRef.current = false;
      }
    },
    [beginRecording],
  );

  // Audio captured while paused is not kept.
  const pause = useCallback(() => {
    const capture = captureRef.current;
    if (!capture || stateRef.current !== "recording") return;
    capture.pause();
    setState("paused");
  }, [setState]);

  const resume = useCallback(() => {
    const capture = captureRef.current;
    if (!capture || stateRef.current !== "paused") return;
    capture.resume();
    setState("recording");
  }, [setState]);

  const stop = useCallback(async () => {
    const capture = captureRef.current;
    // A second stop while the first one is still winding down would run the sequence twice.
    if (!capture || (stateRef.current !== "recording" && stateRef.current !== "paused")) return;
    const { input, output } = optsRef.current.getLanguages();
    const { language, outputLanguage } = transcriptionLanguages(input, output);
    const src = sourceRef.current;
    const tgt = targetRef.current;

    setState("stopping");
    if (src === "action") emitQuietly("overlay-state", "stopping");
    await sleep(STOP_GRACE_MS);
    stopMeter();
    const recording = await capture.finish();
    captureRef.current = null;

    setState("processing");
    if (src === "action") {
      emitQuietly("overlay-state", "processing");
      backendApi.setOverlayProcessing().catch(() => {});
    }
    stopTracks(streamRef.current);
    streamRef.current = null;

    try {
      if (!recording.audible) throw new Error("the microphone delivered no sound");
      const wav = await withTimeout(
        toWav(recording, sampleRateOf(optsRef.current.audioSettings)),
        conversionLimit(recording),
        "converting the recording",
      );
      const restore = tgt === "paste" ? await optsRef.current.prepareForOutput() : null;
      try {
        const reply = await backendApi.transcribeAudio(wav, tgt, language, outputLanguage);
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
      // Nothing captured, or a conversion that failed or never finished: nothing is sent.
      logError("[Panel] Recording post-processing failed", e);
      setError(optsRef.current.t("error.transcription_failed"), TRANSCRIPTION_ERROR_MS);
    } finally {
      if (src === "action") {
        backendApi.hideRecordingOverlay().catch((e) => logError("[Panel] failed to hide overlay", e));
      }
      setState("idle");
    }
  }, [setError, setState, stopMeter]);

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
      if (current !== "idle" || startingRef.current) return;
      startingRef.current = true;
      try {
        try {
          await backendApi.showRecordingOverlay(coordinate(detail.cursor_x), coordinate(detail.cursor_y));
        } catch (e) {
          logError("[Panel] overlay show failed", e);
        }
        try {
          appWindow()
            .minimize()
            .catch((e) => logError("[Panel] minimize failed", e));
        } catch (e) {
          logError("[Panel] minimize failed", e);
        }
        await beginRecording("action", tgt);
      } finally {
        startingRef.current = false;
      }
    };
    const listener = (event: Event) => void onHotkey(event);
    window.addEventListener(HOTKEY_START_EVENT, listener);
    return () => window.removeEventListener(HOTKEY_START_EVENT, listener);
  }, [beginRecording, stop]);

  // Teardown: no level timer may outlive the panel.
  useEffect(
    () => () => {
      stopMeter();
      if (errorTimerRef.current !== null) clearTimeout(errorTimerRef.current);
    },
    [stopMeter],
  );

  return { state, source, target, error, start, pause, resume, stop };
}
