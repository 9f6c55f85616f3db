import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';

const RDP_MODULE = /@devolutions[\\/]iron-remote-desktop-rdp[\\/]iron-remote-desktop-rdp\.js$/;
const INLINE_WASM = /"data:application\/wasm;base64,([A-Za-z0-9+/=]+)"/;

/**
 * The RDP client package carries its WebAssembly as a data: URL and fetches it;
 * the page's security policy allows fetches from our own origin only. Move the
 * bytes into a file of the asset set and let the package fetch that instead.
 */
export function rdpWasmAsset(): Plugin {
  const here = dirname(fileURLToPath(import.meta.url));
  return {
    name: 'vorla-rdp-wasm-asset',
    enforce: 'pre',
    transform(code, id) {
      if (!RDP_MODULE.test(id.split('?')[0])) return null;
      const match = INLINE_WASM.exec(code);
      if (!match) this.error('iron-remote-desktop-rdp: inline WebAssembly not found (package changed?)');
      const bytes = Buffer.from(match[1], 'base64');
      const digest = createHash('sha256').update(bytes).digest('hex').slice(0, 16);
      const file = join(here, '..', 'node_modules', '.cache', 'vorla-rdp', `iron-remote-desktop-rdp-${digest}.wasm`);
      mkdirSync(dirname(file), { recursive: true });
      writeFileSync(file, bytes);
      const url = JSON.stringify(`${file.replaceAll('\\', '/')}?url`);
      return {
        code: `import __vorlaRdpWasmUrl from ${url};\n${code.replace(INLINE_WASM, '__vorlaRdpWasmUrl')}`,
        map: null,
      };
    },
  };
}
