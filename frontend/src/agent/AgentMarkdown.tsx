import type { CSSProperties, MouseEvent, ReactNode } from 'react';
import Markdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { opener } from '../shell/bridge';
import { openableLink, safeLinkUrl } from './panelRules';

interface MdNode {
  type: string;
  value?: string;
  children?: MdNode[];
}

/** Raw HTML in an answer is shown as the text it is, never interpreted. */
function htmlAsText() {
  const walk = (node: MdNode) => {
    if (node.type === 'html') node.type = 'text';
    node.children?.forEach(walk);
  };
  return (tree: MdNode) => walk(tree);
}

export interface MarkdownColors {
  background: string;
  foreground: string;
  selection: string;
  link: string;
}

function openOutside(event: MouseEvent<HTMLAnchorElement>, href: string | undefined) {
  event.preventDefault();
  if (href && openableLink(href)) void opener.openUrl(href).catch(() => {});
}

function textOf(children: ReactNode): string {
  if (typeof children === 'string') return children;
  if (Array.isArray(children)) return children.map(textOf).join('');
  return '';
}

export function AgentMarkdown({ text, colors }: { text: string; colors: MarkdownColors }) {
  const components: Components = {
    a: ({ href, children }) => (
      <a
        href={href || undefined}
        target="_blank"
        rel="noreferrer noopener"
        style={{ color: colors.link }}
        onClick={(event) => openOutside(event, href)}
      >
        {children}
      </a>
    ),
    // An answer never loads anything by itself: an image address could carry what the agent
    // read from a terminal. The image shows as its alt text, a link opened only by a click.
    img: ({ src, alt }) => {
      const address = typeof src === 'string' ? src : '';
      const label = alt?.trim() || address;
      return openableLink(address) ? (
        <a
          href={address}
          className="agent-md-image"
          target="_blank"
          rel="noreferrer noopener"
          style={{ color: colors.link }}
          onClick={(event) => openOutside(event, address)}
        >
          {label}
        </a>
      ) : (
        <span className="agent-md-image">{label}</span>
      );
    },
    blockquote: ({ children }) => (
      <blockquote className="agent-md-quote" style={{ borderLeftColor: colors.selection }}>
        {children}
      </blockquote>
    ),
    hr: () => null,
    pre: ({ children }) => <>{children}</>,
    code: ({ className, children }) => {
      const raw = textOf(children);
      const content = raw.endsWith('\n') ? raw.slice(0, -1) : raw;
      const block = /language-/.test(className ?? '') || content.includes('\n');
      const style: CSSProperties = block
        ? { background: colors.background, borderColor: colors.selection, color: colors.foreground }
        : { background: colors.selection };
      return block ? (
        <pre className="agent-md-code-block" style={style}>
          <code className={className}>{content}</code>
        </pre>
      ) : (
        <code className="agent-md-code" style={style}>
          {content}
        </code>
      );
    },
  };
  return (
    <div className="agent-markdown">
      <Markdown remarkPlugins={[remarkGfm, htmlAsText]} urlTransform={safeLinkUrl} components={components}>
        {text}
      </Markdown>
    </div>
  );
}
