// The editor core and its workers, all from the application's own assets.
import * as monaco from 'monaco-editor';
import EditorWorker from 'monaco-editor/editor/editor.worker?worker';
import CssWorker from 'monaco-editor/language/css/css.worker?worker';
import HtmlWorker from 'monaco-editor/language/html/html.worker?worker';
import JsonWorker from 'monaco-editor/language/json/json.worker?worker';
import TsWorker from 'monaco-editor/language/typescript/ts.worker?worker';
import { workerKind } from './editorConfig';

const WORKERS = { json: JsonWorker, css: CssWorker, html: HtmlWorker, typescript: TsWorker, editor: EditorWorker };

self.MonacoEnvironment = {
  getWorker(_workerId: string, label: string) {
    return new WORKERS[workerKind(label)]();
  },
};

export { monaco };
