// The microphone button: the first press records, the second stops and sends the clip to
// `speech_transcribe`, whose text is appended to the prompt.
import { invoke } from "../../frame/bridge";
import { showToast } from "../../frame/toastStore";
import { i18n } from "../../i18n";
import { chatController } from "../chat/chatController";
import { appendDictation, clipBase64, dictationLang, dictationMime, isMicRefusal, MIN_CLIP_BYTES } from "./attachments";
import { create } from "zustand";

const t = (key: string, options?: Record<string, unknown>) => i18n.t(key, options);
const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

export const useDictation = create<{ recording: boolean }>()(() => ({ recording: false }));

let recorder: MediaRecorder | null = null;
let chunks: Blob[] = [];

function failed(reason: string): void {
  showToast(t("agentic:dictationFailed", { reason }), "error");
}

export async function toggleDictation(): Promise<void> {
  if (recorder) {
    recorder.stop();
    return;
  }
  let stream: MediaStream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  } catch (err) {
    failed(isMicRefusal(err) ? t("agentic:micPermissionHint") : errorText(err));
    return;
  }
  const mime = dictationMime((type) => typeof MediaRecorder !== "undefined" && MediaRecorder.isTypeSupported(type));
  const rec = new MediaRecorder(stream, { mimeType: mime });
  recorder = rec;
  chunks = [];
  rec.ondataavailable = (e) => {
    if (e.data.size > 0) chunks.push(e.data);
  };
  rec.onstop = () => {
    stream.getTracks().forEach((tr) => tr.stop());
    recorder = null;
    useDictation.setState({ recording: false });
    void transcribe(new Blob(chunks, { type: mime }), mime);
  };
  rec.start();
  useDictation.setState({ recording: true });
  showToast(t("agentic:listening"), "info");
}

async function transcribe(clip: Blob, mime: string): Promise<void> {
  if (clip.size < MIN_CLIP_BYTES) {
    showToast(t("agentic:noSpeech"), "info");
    return;
  }
  try {
    const bytes = new Uint8Array(await clip.arrayBuffer());
    const text = await invoke<string | null>("speech_transcribe", {
      args: { audioBase64: clipBase64(bytes), mime, lang: dictationLang(navigator.language) },
    });
    if (typeof text === "string" && text.trim() !== "")
      chatController.setComposer(appendDictation(chatController.view.getState().composer, text));
    else showToast(t("agentic:noSpeech"), "info");
  } catch (err) {
    failed(errorText(err));
  }
}
