import { Camera, Loader2 } from "lucide-react";
import { copy } from "../../copy/copy";
import type { ChatCompletionFlow } from "../../overlay/useChatCompletion";

const t = copy.chats.screenshot;

export function ChatScreenshot({ flow }: { flow: ChatCompletionFlow }) {
  const config = flow.screenshotConfiguration;
  const title = t.title(config.enabled ? t.screenshotMode : t.selectionMode, config.mode, flow.attachedFiles.length);
  return (
    <button
      type="button"
      className="pellaro-icon-button"
      title={title}
      aria-label={title}
      disabled={flow.isLoading || flow.isScreenshotLoading}
      onClick={() => void flow.captureScreenshot()}
    >
      {flow.isScreenshotLoading ? <Loader2 className="pellaro-spin" size={16} /> : <Camera size={16} />}
    </button>
  );
}
