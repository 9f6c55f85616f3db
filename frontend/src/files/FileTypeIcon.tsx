import {
  Braces,
  Database,
  FileArchive,
  FileBraces,
  FileCode,
  FileCog,
  FileImage,
  FileLock,
  FileSpreadsheet,
  FileText,
  Folder,
  FolderOpen,
  type LucideIcon,
  Package,
} from 'lucide-react';
import {
  siC,
  siCplusplus,
  siCss,
  siDocker,
  siGnubash,
  siGo,
  siHtml5,
  siJavascript,
  siJson,
  siKotlin,
  siMarkdown,
  siNodedotjs,
  siOpenjdk,
  siPhp,
  siPython,
  siReact,
  siRuby,
  siRust,
  siSvelte,
  siSwift,
  siTypescript,
  siVuedotjs,
  siXml,
  siYaml,
} from 'simple-icons';
import { fileIconSpec, type GlyphId, type IconInput, type LogoId } from './fileKinds';

const LOGOS: Record<LogoId, { title: string; path: string }> = {
  html5: siHtml5,
  css: siCss,
  javascript: siJavascript,
  typescript: siTypescript,
  react: siReact,
  markdown: siMarkdown,
  gnubash: siGnubash,
  json: siJson,
  yaml: siYaml,
  python: siPython,
  go: siGo,
  rust: siRust,
  openjdk: siOpenjdk,
  kotlin: siKotlin,
  php: siPhp,
  ruby: siRuby,
  c: siC,
  cplusplus: siCplusplus,
  swift: siSwift,
  docker: siDocker,
  vue: siVuedotjs,
  svelte: siSvelte,
  xml: siXml,
  nodejs: siNodedotjs,
};

const GLYPHS: Record<GlyphId, LucideIcon> = {
  folder: Folder,
  'folder-open': FolderOpen,
  package: Package,
  database: Database,
  'file-cog': FileCog,
  'file-text': FileText,
  'file-lock': FileLock,
  image: FileImage,
  'file-archive': FileArchive,
  'file-spreadsheet': FileSpreadsheet,
  'file-braces': FileBraces,
  'file-code': FileCode,
  braces: Braces,
};

export function FileTypeIcon({ size = 16, ...input }: IconInput & { size?: number }) {
  const spec = fileIconSpec(input);
  if (spec.type === 'logo') {
    const logo = LOGOS[spec.logo];
    return (
      <svg
        className="file-icon"
        role="img"
        aria-label={logo.title}
        data-icon={spec.logo}
        width={size}
        height={size}
        viewBox="0 0 24 24"
        fill={spec.color}
      >
        <path d={logo.path} />
      </svg>
    );
  }
  const Glyph = GLYPHS[spec.glyph];
  return <Glyph className="file-icon" aria-hidden="true" data-icon={spec.glyph} size={size} color={spec.color} opacity={spec.opacity} />;
}
