// The chat's message model: whatever a message carries (plain text, the gateway's content parts,
// objects with media fields) becomes an ordered list of text and media blocks.
import { appConfig } from '../../config/appConfig';
import { log } from '../../lib/log';
import { convertFileSrc, isInShell, opener } from '../../shell';
import { collapseWhitespace } from './sessionTitles';

export type MediaKind = 'image' | 'audio' | 'video' | 'file';

export type ContentBlock =
  | { kind: 'text'; text: string }
  | { kind: MediaKind; source: string; mimeType?: string };

export type MediaBlock = Extract<ContentBlock, { source: string }>;

export interface ChatMessage {
  id: string;
  blocks: ContentBlock[];
  sender: 'user' | 'bot';
  // ISO 8601
  timestamp: string;
  status?: 'sending' | 'sent' | 'error';
}

export const WELCOME_TEXT = `你好！我是 ${appConfig.productName}，有什么可以帮助你的吗？`;
export const APPROVAL_PLACEHOLDER = '⏳ 等待命令执行审批…';

const TEXT_PART_TYPES = new Set(['text', 'input_text', 'output_text']);
const HINT_KINDS = new Set<string>(['image', 'audio', 'video', 'file']);
const EXTENSIONS: Record<Exclude<MediaKind, 'file'>, ReadonlySet<string>> = {
  image: new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg', 'heic', 'heif']),
  audio: new Set(['mp3', 'm4a', 'wav', 'ogg', 'oga', 'aac', 'flac', 'opus', 'caf']),
  video: new Set(['mp4', 'mov', 'm4v', 'webm', 'avi', 'mkv']),
};

const MEDIA_LINE = /^\s*MEDIA\s*:\s*(.*?)\s*$/i;
const MARKER_LINE = /^\[\[KAVRI_REMOTE_NODE_CONTEXT[ \t][^\n]*\]\]\s*/gm;
const APPROVAL_REQUIRED = /Approval required \(id [0-9a-f]/;
const REMOTE_SCHEME = /^(?:https?:\/\/|file:\/\/|data:)/i;
const LOCAL_PATH = /^(?:\/|\.\/|\.\.\/|~|\\\\|[A-Za-z]:[\\/])/;
const DOT_EXTENSION = /\.([A-Za-z0-9]{1,10})$/;
// An extension at the end, or right before a query or a fragment.
const REFERENCE_EXTENSION = /\.[A-Za-z0-9]{1,10}(?:[?#]|$)/;
const HAS_SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;
const QUOTES = new Set(['"', "'", '`']);

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);
const beforeQueryOrFragment = (text: string) => text.split(/[?#]/, 1)[0];

// Quotes, brackets and trailing punctuation that wrap a reference in prose.
export const cleanMediaReference = (text: string): string =>
  text
    .trim()
    .replace(/^[`"'([{]+/, '')
    .replace(/[`"'\\)\]}>,.;:!?]+$/, '');

export const isLocalPath = (text: string): boolean => LOCAL_PATH.test(text);

export const isMediaReference = (cleaned: string): boolean =>
  REMOTE_SCHEME.test(cleaned) || isLocalPath(cleaned) || REFERENCE_EXTENSION.test(cleaned);

// The references a media line's value names, or none.
export function mediaReferences(value: string): string[] {
  const trimmed = value.trim();
  if (trimmed === '') return [];
  const first = trimmed[0];
  if (trimmed.length >= 2 && QUOTES.has(first) && trimmed[trimmed.length - 1] === first) {
    const inner = cleanMediaReference(trimmed.slice(1, -1).trim());
    return isMediaReference(inner) ? [inner] : [];
  }
  const pieces = trimmed.split(/\s+/).map(cleanMediaReference).filter(isMediaReference);
  if (pieces.length > 0) return pieces;
  const whole = cleanMediaReference(trimmed);
  return isMediaReference(whole) ? [whole] : [];
}

function extensionOf(source: string): string | undefined {
  const data = /^data:([^;,]*)/i.exec(source);
  if (data) {
    const type = data[1].toLowerCase();
    if (type.startsWith('image/')) return 'png';
    if (type.startsWith('audio/')) return 'mp3';
    if (type.startsWith('video/')) return 'mp4';
  }
  let path = source;
  if (HAS_SCHEME.test(source)) {
    try {
      path = new URL(source).pathname;
    } catch {
      path = source;
    }
  }
  return DOT_EXTENSION.exec(beforeQueryOrFragment(path))?.[1].toLowerCase();
}

function kindOf(source: string, mimeType: string | undefined, hint: string | undefined): MediaKind {
  if (hint && hint !== 'file' && HINT_KINDS.has(hint)) return hint as MediaKind;
  const mime = (mimeType ?? '').split(';', 1)[0].trim().toLowerCase();
  if (mime.startsWith('image/')) return 'image';
  if (mime.startsWith('audio/')) return 'audio';
  if (mime.startsWith('video/')) return 'video';
  const ext = extensionOf(source);
  if (ext) {
    for (const kind of ['image', 'audio', 'video'] as const) if (EXTENSIONS[kind].has(ext)) return kind;
  }
  return 'file';
}

// One parse: the blocks so far and the media already added.
class Walk {
  readonly blocks: ContentBlock[] = [];
  private readonly keys = new Set<string>();
  private textLength = 0;

  textSoFar = () => this.textLength;

  appendText(text: string) {
    const joined = text.trim();
    if (joined === '') return;
    this.textLength += joined.length;
    const last = this.blocks[this.blocks.length - 1];
    if (last?.kind === 'text') last.text += joined;
    else this.blocks.push({ kind: 'text', text: joined });
  }

  addMedia(source: unknown, mimeType: string | undefined, hint: string | undefined) {
    if (typeof source !== 'string') return;
    const cleaned = cleanMediaReference(source);
    if (cleaned === '') return;
    const key = `${mimeType ?? ''}:${cleaned}`;
    if (this.keys.has(key)) return;
    this.keys.add(key);
    const block: MediaBlock = { kind: kindOf(cleaned, mimeType, hint), source: cleaned };
    if (mimeType !== undefined) block.mimeType = mimeType;
    this.blocks.push(block);
  }

  text(raw: string) {
    const lines = raw.replace(MARKER_LINE, '').replace(/\r\n/g, '\n').split('\n');
    let buffer: string[] = [];
    const flush = () => {
      this.appendText(buffer.join('\n'));
      buffer = [];
    };
    for (const line of lines) {
      const media = MEDIA_LINE.exec(line);
      const refs = media ? mediaReferences(media[1]) : [];
      if (refs.length === 0) {
        buffer.push(line);
        continue;
      }
      flush();
      for (const ref of refs) this.addMedia(ref, undefined, undefined);
    }
    flush();
  }

  value(content: unknown) {
    if (typeof content === 'string') return this.text(content);
    if (Array.isArray(content)) {
      for (const item of content) this.value(item);
      return;
    }
    if (!isObject(content)) return;
    const type = content.type;
    if (typeof type === 'string' && TEXT_PART_TYPES.has(type)) {
      if (typeof content.text === 'string') this.text(content.text);
      return;
    }
    if (type === 'image_url') {
      this.addMedia(urlOf(content.image_url), 'image/*', 'image');
      return;
    }
    const hasContent = Object.hasOwn(content, 'content');
    const before = this.textSoFar();
    if (hasContent) this.value(content.content);
    if (this.textSoFar() === before && typeof content.text === 'string') this.text(content.text);

    const hint = typeof type === 'string' && HINT_KINDS.has(type) ? type : undefined;
    const mime = mimeOf(content);
    this.addMedia(content.mediaUrl, mime, hint);
    if (Array.isArray(content.mediaUrls)) for (const url of content.mediaUrls) this.addMedia(url, mime, hint);
    if (!hasContent || hint) this.addMedia(content.url, mime, hint);
    if (content.image_url !== undefined) this.addMedia(urlOf(content.image_url), mime ?? 'image/*', 'image');
    if (isObject(content.source)) {
      const source = content.source;
      const sourceMime = mimeOf(source) ?? mime;
      if (typeof source.url === 'string') this.addMedia(source.url, sourceMime, hint);
      else if (source.type === 'base64' && typeof source.data === 'string' && sourceMime) {
        this.addMedia(`data:${sourceMime};base64,${source.data}`, sourceMime, hint);
      }
    }
  }
}

const nonBlank = (v: unknown): string | undefined => (typeof v === 'string' && v.trim() !== '' ? v.trim() : undefined);
const mimeOf = (o: Record<string, unknown>) => nonBlank(o.mediaType) ?? nonBlank(o.media_type);

function urlOf(value: unknown): unknown {
  if (typeof value === 'string') return value;
  if (isObject(value) && typeof value.url === 'string') return value.url.trim();
  return undefined;
}

export function parseContentBlocks(content: unknown): ContentBlock[] {
  const walk = new Walk();
  walk.value(content);
  return walk.blocks
    .filter((b) => b.kind !== 'text' || b.text.trim() !== '')
    .map((b) => (b.kind === 'text' && APPROVAL_REQUIRED.test(b.text) ? { kind: 'text', text: APPROVAL_PLACEHOLDER } : b));
}

export function blocksEqual(a: readonly ContentBlock[], b: readonly ContentBlock[]): boolean {
  if (a.length !== b.length) return false;
  return a.every((x, i) => {
    const y = b[i];
    if (x.kind !== y.kind) return false;
    if (x.kind === 'text') return y.kind === 'text' && x.text === y.text;
    return y.kind !== 'text' && x.source === y.source && x.mimeType === y.mimeType;
  });
}

// The local path a "file://" address names.
function filePath(source: string): string {
  try {
    const path = decodeURIComponent(new URL(source).pathname);
    return /^\/[A-Za-z]:/.test(path) ? path.slice(1) : path;
  } catch {
    return source.slice('file://'.length);
  }
}

const isFileUrl = (source: string) => /^file:\/\//i.test(source);

export function toDisplaySource(source: string): string {
  if (/^(?:https?:\/\/|data:|blob:|asset:)/i.test(source)) return source;
  const path = isFileUrl(source) ? filePath(source) : source;
  return isInShell() && isLocalPath(path) ? convertFileSrc(path) : source;
}

export function mediaFileName(source: string): string {
  if (/^data:/i.test(source)) return 'media';
  let path = source;
  if (isFileUrl(source)) path = filePath(source);
  else if (HAS_SCHEME.test(source)) {
    try {
      path = new URL(source).pathname;
    } catch {
      path = source;
    }
  }
  const segments = path.replace(/\\/g, '/').split('/').filter((s) => s !== '');
  return segments.length > 0 ? segments[segments.length - 1] : source;
}

export async function openMediaSource(source: string): Promise<void> {
  try {
    if (/^https?:\/\//i.test(source)) await opener.openUrl(source);
    else if (/^data:/i.test(source)) return;
    else await opener.openPath(isFileUrl(source) ? filePath(source) : source);
  } catch (error) {
    log.error('Failed to open media source:', error);
  }
}

export const createWelcomeMessage = (): ChatMessage => ({
  id: 'welcome',
  blocks: [{ kind: 'text', text: WELCOME_TEXT }],
  sender: 'bot',
  timestamp: new Date().toISOString(),
});

// The first text a user wrote, else the first text of any message; the welcome text never counts.
export function deriveConversationTitle(messages: readonly ChatMessage[]): string | undefined {
  let fallback: string | undefined;
  for (const message of messages) {
    for (const block of message.blocks) {
      if (block.kind !== 'text') continue;
      const text = collapseWhitespace(block.text);
      if (text === '' || text === WELCOME_TEXT) continue;
      if (message.sender === 'user') return text;
      fallback ??= text;
      break;
    }
  }
  return fallback;
}
