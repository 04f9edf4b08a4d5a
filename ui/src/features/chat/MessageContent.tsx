import { mediaFileName, openMediaSource, toDisplaySource, type ContentBlock } from './content';

// Text keeps its line breaks; players load only their metadata until played. Media keep their
// own size up to the bubble's width rather than stretching to it.
export function MessageContent({ blocks }: { blocks: readonly ContentBlock[] }) {
  return (
    <div className="flex flex-col items-start gap-2">
      {blocks.map((block, i) => {
        if (block.kind === 'text') {
          return (
            <p key={i} className="whitespace-pre-wrap break-words" data-block="text">
              {block.text}
            </p>
          );
        }
        const name = mediaFileName(block.source);
        const src = toDisplaySource(block.source);
        switch (block.kind) {
          case 'image':
            return (
              <img
                key={i}
                src={src}
                alt={name}
                title={name}
                data-block="image"
                className="max-h-80 max-w-full cursor-zoom-in rounded-lg object-contain"
                onClick={() => void openMediaSource(block.source)}
              />
            );
          case 'audio':
            return <audio key={i} src={src} controls preload="metadata" data-block="audio" className="w-72 max-w-full" />;
          case 'video':
            return <video key={i} src={src} controls preload="metadata" data-block="video" className="max-h-80 max-w-full rounded-lg" />;
          default:
            return (
              <button
                key={i}
                type="button"
                title={block.source}
                data-block="file"
                className="app-btn-secondary justify-start gap-2 px-3 py-2 text-sm"
                onClick={() => void openMediaSource(block.source)}
              >
                <span className="truncate">{name}</span>
                <span className="shrink-0 text-[var(--app-primary)]">打开</span>
              </button>
            );
        }
      })}
    </div>
  );
}
