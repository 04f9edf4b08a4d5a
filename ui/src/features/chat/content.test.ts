import { beforeEach, describe, expect, it, vi } from 'vitest';
import { appConfig } from '../../config/appConfig';
import { installFakeBridge, rejects, returns } from '../../test/fakeBridge';
import {
  APPROVAL_PLACEHOLDER,
  WELCOME_TEXT,
  blocksEqual,
  createWelcomeMessage,
  deriveConversationTitle,
  mediaFileName,
  openMediaSource,
  parseContentBlocks,
  toDisplaySource,
  type ChatMessage,
  type ContentBlock,
} from './content';

const text = (t: string): ContentBlock => ({ kind: 'text', text: t });
const media = (kind: 'image' | 'audio' | 'video' | 'file', source: string, mimeType?: string): ContentBlock =>
  mimeType === undefined ? { kind, source } : { kind, source, mimeType };

describe('parseContentBlocks', () => {
  // [name, content, blocks]
  const cases: Array<[string, unknown, ContentBlock[]]> = [
    ['a media line between two lines', '看这个\nMEDIA: /tmp/a.png\n好的', [text('看这个'), media('image', '/tmp/a.png'), text('好的')]],
    ['an https video in backticks', 'MEDIA: `https://cdn.example.com/clip.mp4`', [media('video', 'https://cdn.example.com/clip.mp4')]],
    ['a media line naming no reference stays text', 'MEDIA: hello', [text('MEDIA: hello')]],
    ['two references on one line, in order', 'MEDIA: /a.png /b.mp3', [media('image', '/a.png'), media('audio', '/b.mp3')]],
    ['the same reference twice gives one block', 'media : /a.png\n  Media:/a.png', [media('image', '/a.png')]],
    ['a quoted value keeps its blanks', 'MEDIA: "/tmp/my shot.png"', [media('image', '/tmp/my shot.png')]],
    ['wrapping punctuation is cleaned off', 'MEDIA: (/tmp/a.jpg).', [media('image', '/tmp/a.jpg')]],
    ['a quoted non-reference is no media', "MEDIA: 'hello'", [text("MEDIA: 'hello'")]],
    ['an extension before a query', 'MEDIA: https://x.test/v.webm?sig=1', [media('video', 'https://x.test/v.webm?sig=1')]],
    ['an unknown extension is a file', 'MEDIA: ./report.pdf', [media('file', './report.pdf')]],
    ['a bare name with an extension before a query', 'MEDIA: shot.png?v=2', [media('image', 'shot.png?v=2')]],
    ['a name ending in an extension after a fragment', 'MEDIA: notes#2.txt', [media('file', 'notes#2.txt')]],
    ['a drive-letter path', 'MEDIA: C:\\pics\\a.JPG', [media('image', 'C:\\pics\\a.JPG')]],
    ['CR LF lines', 'a\r\nMEDIA: /x.wav\r\nb', [text('a'), media('audio', '/x.wav'), text('b')]],
    ['two text parts join without a separator', [{ type: 'text', text: 'ab' }, { type: 'output_text', text: 'cd' }], [text('abcd')]],
    ['a marker line is hidden', '[[KAVRI_REMOTE_NODE_CONTEXT node="甲" nodeId="n1" ]]\n\n  今天几号？', [text('今天几号？')]],
    ['an approval notice becomes the placeholder', 'Exec denied. Approval required (id 3fa2c, expires soon)', [text(APPROVAL_PLACEHOLDER)]],
    ['upper-case hex is no approval id', 'Approval required (id XYZ)', [text('Approval required (id XYZ)')]],
    ['a base64 image source', { type: 'image', source: { type: 'base64', media_type: 'image/png', data: 'iVBO' } },
      [media('image', 'data:image/png;base64,iVBO', 'image/png')]],
    ['base64 without a mime type is nothing', { type: 'image', source: { type: 'base64', data: 'iVBO' } }, []],
    ['an image_url part', { type: 'image_url', image_url: { url: ' https://x.test/p ' } }, [media('image', 'https://x.test/p', 'image/*')]],
    ['a mime type decides the kind', { mediaUrl: 'https://x.test/voice', mediaType: ' audio/ogg; codecs=opus ' },
      [media('audio', 'https://x.test/voice', 'audio/ogg; codecs=opus')]],
    ['mediaUrls in order', { mediaUrls: ['/a.mov', 7, '/b.gif'] }, [media('video', '/a.mov'), media('image', '/b.gif')]],
    ['text stands in for content without text', { content: [], text: 'hi' }, [text('hi')]],
    ['content text wins over text', { content: 'a', text: 'b' }, [text('a')]],
    ['url beside content needs a kind', { content: 'x', url: 'https://x.test/y.png' }, [text('x')]],
    ['url beside content with a kind', { type: 'video', content: 'x', url: 'https://x.test/y' }, [text('x'), media('video', 'https://x.test/y')]],
    ['a gateway message', { role: 'assistant', content: [{ type: 'text', text: '你好' }], timestamp: 1 }, [text('你好')]],
    ['blank text is dropped', ['   ', { type: 'text', text: '\n' }], []],
    ['values that are no content', [null, 3, true, undefined], []],
  ];
  it.each(cases)('%s', (_name, content, expected) => {
    expect(parseContentBlocks(content)).toEqual(expected);
  });
});

describe('blocksEqual', () => {
  it.each([
    [[text('a')], [text('a')], true],
    [[text('a')], [text('b')], false],
    [[text('a')], [text('a'), text('b')], false],
    [[media('image', '/a.png')], [media('image', '/a.png')], true],
    [[media('image', '/a.png')], [media('image', '/a.png', 'image/png')], false],
    [[media('image', '/a.png')], [media('file', '/a.png')], false],
    [[text('/a.png')], [media('image', '/a.png')], false],
  ])('%j vs %j', (a, b, equal) => {
    expect(blocksEqual(a, b)).toBe(equal);
  });
});

describe('media sources', () => {
  it.each([
    ['data:image/png;base64,iVBO', 'media'],
    ['file:///x/a%20b.mov', 'a b.mov'],
    ['https://x.test/dir/clip.mp4?sig=1', 'clip.mp4'],
    ['C:\\pics\\a.jpg', 'a.jpg'],
    ['/tmp/dir/', 'dir'],
    ['///', '///'],
  ])('mediaFileName(%s) is %s', (source, name) => {
    expect(mediaFileName(source)).toBe(name);
  });

  it('a file URL with %20 plays as a video named by its decoded path', () => {
    expect(parseContentBlocks('MEDIA: file:///x/a%20b.mov')).toEqual([media('video', 'file:///x/a%20b.mov')]);
  });

  // [source, outside the shell, inside it]
  it.each([
    ['https://x.test/a.png', 'https://x.test/a.png', 'https://x.test/a.png'],
    ['DATA:image/png;base64,AA', 'DATA:image/png;base64,AA', 'DATA:image/png;base64,AA'],
    ['blob:app://localhost/1', 'blob:app://localhost/1', 'blob:app://localhost/1'],
    ['asset://localhost/%2Fa.png', 'asset://localhost/%2Fa.png', 'asset://localhost/%2Fa.png'],
    ['file:///x/a%20b.mov', 'file:///x/a%20b.mov', 'asset://localhost/%2Fx%2Fa%20b.mov'],
    ['file:///C:/pics/a.png', 'file:///C:/pics/a.png', 'asset://localhost/C%3A%2Fpics%2Fa.png'],
    ['/home/u/Pictures/chart.png', '/home/u/Pictures/chart.png', 'asset://localhost/%2Fhome%2Fu%2FPictures%2Fchart.png'],
    ['chart.png', 'chart.png', 'chart.png'],
  ])('toDisplaySource(%s)', (source, outside, inside) => {
    expect(toDisplaySource(source)).toBe(outside);
    installFakeBridge();
    expect(toDisplaySource(source)).toBe(inside);
  });

  describe('openMediaSource', () => {
    beforeEach(() => void vi.spyOn(console, 'error').mockImplementation(() => {}));

    it.each([
      ['https://x.test/a.png', [['plugin:opener|open_url', { url: 'https://x.test/a.png' }]]],
      ['data:image/png;base64,AA', []],
      ['file:///x/a%20b.mov', [['plugin:opener|open_path', { path: '/x/a b.mov' }]]],
      ['/tmp/a.pdf', [['plugin:opener|open_path', { path: '/tmp/a.pdf' }]]],
    ])('%s', async (source, calls) => {
      const bridge = installFakeBridge({ 'plugin:opener|open_url': returns(null), 'plugin:opener|open_path': returns(null) });
      await openMediaSource(source);
      expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual(calls);
    });

    it('logs a refusal', async () => {
      installFakeBridge({ 'plugin:opener|open_path': rejects('not allowed') });
      await openMediaSource('/tmp/a.pdf');
      expect(console.error).toHaveBeenCalledWith('Failed to open media source:', 'not allowed');
    });
  });
});

describe('welcome and titles', () => {
  it('greets with the product name', () => {
    const welcome = createWelcomeMessage();
    expect(welcome).toMatchObject({ id: 'welcome', sender: 'bot', blocks: [text(`你好！我是 ${appConfig.productName}，有什么可以帮助你的吗？`)] });
    expect(Number.isNaN(Date.parse(welcome.timestamp))).toBe(false);
  });

  const msg = (sender: 'user' | 'bot', ...blocks: ContentBlock[]): ChatMessage => ({ id: 'x', sender, blocks, timestamp: '' });
  // [name, messages, title]
  const cases: Array<[string, ChatMessage[], string | undefined]> = [
    ['the first user text wins over an earlier reply', [msg('bot', text('回复')), msg('user', text('  帮我\n 查一下 '))], '帮我 查一下'],
    ['the welcome never counts', [createWelcomeMessage(), msg('bot', text(` ${WELCOME_TEXT} `))], undefined],
    ['a reply when no user text', [msg('user', media('image', '/a.png')), msg('bot', text('看到了'))], '看到了'],
    ['only the first text of a message', [msg('bot', text('one'), text('two')), msg('bot', text('three'))], 'one'],
    ['nothing', [], undefined],
  ];
  it.each(cases)('deriveConversationTitle: %s', (_name, messages, title) => {
    expect(deriveConversationTitle(messages)).toBe(title);
  });
});
