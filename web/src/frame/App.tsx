import { Suspense, useEffect } from "react";
import { LazyFileEditor, useEditorStore } from "../terminal/editorStore";
import { listenAppToast } from "./toastStore";
import { ToastView } from "./ToastView";

export function App() {
  useEffect(() => listenAppToast(), []);
  const doc = useEditorStore((s) => s.doc);
  return (
    <div className="vk-frame">
      {doc && (
        <Suspense fallback={null}>
          <LazyFileEditor path={doc.path} initialText={doc.text} />
        </Suspense>
      )}
      <ToastView />
    </div>
  );
}
