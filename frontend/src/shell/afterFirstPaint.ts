// Work the first frame does not show (sessions, sync, clean-ups) starts once that frame is on
// screen: run before it, it would hold the first paint back.

let painted = false;
const waiting: (() => void)[] = [];

function release() {
  if (painted) return;
  painted = true;
  for (const run of waiting.splice(0)) run();
}

const HIDDEN_START_MS = 1000;
let armed = false;
function arm() {
  if (armed) return;
  armed = true;
  // The callback of the next frame runs before that frame is drawn; a task after it, once drawn.
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(release, 0));
  // A window that starts hidden draws no frame: its work starts anyway.
  setTimeout(release, HIDDEN_START_MS);
}

/**
 * Runs `start` once the page's first frame has been drawn (at once after that). Returns the
 * stop: before the start it cancels it, after it calls what `start` returned.
 */
export function startAfterFirstPaint(start: () => (() => void) | void): () => void {
  let stop: (() => void) | void;
  let cancelled = false;
  const run = () => {
    if (!cancelled) stop = start();
  };
  if (painted) run();
  else {
    waiting.push(run);
    arm();
  }
  return () => {
    cancelled = true;
    stop?.();
  };
}

/**
 * The same for work whose code loads on demand: `load` is called once the first frame has been
 * drawn, and what it answers is started unless the stop came first.
 */
export function startLoadedAfterFirstPaint(load: () => Promise<() => (() => void) | void>): () => void {
  return startAfterFirstPaint(() => {
    let stop: (() => void) | void;
    let ended = false;
    void load().then((start) => {
      if (!ended) stop = start();
    });
    return () => {
      ended = true;
      stop?.();
    };
  });
}
