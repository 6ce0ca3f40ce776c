// The system's chromium, headless, driven through puppeteer-core for the
// web page suite: one command a line on standard input, one answer a line
// on standard output, so that the suite's QtTest side keeps the checks.
//
//   open URL          a new page on URL; answers "state S" once the page
//                     has asked for a password, connected or failed
//   login             the next line is the password to type (empty for
//                     none); answers "state S TEXT" once the page says
//   state             answers "state S TEXT" at once
//   shot FILE         the page's picture as PNG; answers "ok"
//   click X Y         a click at the page's X, Y; answers "ok T", T the
//                     time of the click (ms since the epoch)
//   watch X Y         answers "ok T" with the time the page's picture
//                     first turns red at X, Y (the pixel its canvas draws),
//                     or an error after 5 s
//   close             closes the page; answers "ok"
//   quit              closes the browser and ends
//
// usage: node driver.mjs DIR, DIR where set-up installed puppeteer-core
// (tests/browser/setup.sh). It never downloads a browser: the one on PATH, or none ("unavailable
// WHY", exit 4 for the suite to skip).
import { mkdtempSync, rmSync, accessSync, constants } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { createInterface } from 'node:readline';
import { createRequire } from 'node:module';

function chromiumOnPath() {
    for (const dir of (process.env.PATH || '').split(delimiter)) {
        const candidate = join(dir || '.', 'chromium');
        try {
            accessSync(candidate, constants.X_OK);
            return candidate;
        } catch {
            // not in this directory
        }
    }
    return null;
}

const say = (line) => process.stdout.write(line + '\n');

let puppeteer;
try {
    puppeteer = createRequire(join(process.argv[2] || '.', 'package.json'))('puppeteer-core');
} catch (error) {
    say('unavailable puppeteer-core is not installed here (' + error.message.split('\n')[0] + ')');
    process.exit(4);
}
const executablePath = chromiumOnPath();
if (!executablePath) {
    say('unavailable no chromium on PATH (Debian package chromium)');
    process.exit(4);
}

const profile = mkdtempSync(join(tmpdir(), 'gpiopanel-chromium.'));
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
              '--disable-background-networking', '--disable-component-update', '--disable-sync',
              '--user-data-dir=' + profile];
// Chromium's sandbox cannot start as root; an ordinary user keeps it.
if (process.getuid?.() === 0)
    args.push('--no-sandbox');

let browser;
try {
    browser = await puppeteer.launch({ executablePath, headless: false, args, pipe: true,
                                       defaultViewport: { width: 800, height: 480 } });
} catch (error) {
    rmSync(profile, { recursive: true, force: true });
    say('unavailable chromium cannot run here: ' + error.message.split('\n')[0]);
    process.exit(4);
}

// Stopped from outside (the suite gives up on an answer): the browser and
// its profile go all the same.
process.on('SIGTERM', () => {
    browser.close().catch(() => {}).finally(() => {
        rmSync(profile, { recursive: true, force: true });
        process.exit(143);
    });
});

let page = null;
const settled = ['asking', 'connected', 'refused', 'disconnected'];

async function stateOf() {
    return page.evaluate(() => [document.body.dataset.state, document.getElementById('status').textContent]);
}

async function waitState(accepted, before) {
    await page.waitForFunction((states, previous) => states.includes(document.body.dataset.state)
                               && document.body.dataset.state !== previous,
                               { timeout: 15000, polling: 20 }, accepted, before ?? '');
    const [state, text] = await stateOf();
    return `state ${state} ${text}`.trim();
}

const lines = createInterface({ input: process.stdin })[Symbol.asyncIterator]();
async function next() {
    const { value, done } = await lines.next();
    return done ? null : value;
}

async function run(line) {
    const [command, ...rest] = line.split(' ');
    switch (command) {
    case 'open':
        if (page)
            await page.close();
        page = await browser.newPage();
        await page.goto(rest.join(' '));
        return waitState(settled);
    case 'login': {
        const password = await next();
        await page.waitForSelector('#password', { visible: true });
        await page.type('#password', password ?? '');
        // The page goes through "checking": a refusal after a refusal is
        // a new answer too.
        await page.evaluate(() => { document.body.dataset.state = 'typed'; });
        await page.click('#connect');
        return waitState(['connected', 'refused', 'disconnected']);
    }
    case 'state': {
        const [state, text] = await stateOf();
        return `state ${state} ${text}`.trim();
    }
    case 'shot':
        await page.screenshot({ path: rest[0], type: 'png' });
        return 'ok';
    case 'click': {
        const [x, y] = rest.map(Number);
        await page.mouse.move(x, y);
        const at = Date.now();
        await page.mouse.click(x, y);
        return `ok ${at}`;
    }
    case 'watch': {
        const [x, y] = rest.map(Number);
        const at = await page.evaluate((px, py) => new Promise((resolve) => {
            const canvas = document.querySelector('#screen canvas');
            const context = canvas.getContext('2d', { willReadFrequently: true });
            const box = canvas.getBoundingClientRect();
            const cx = Math.floor((px - box.left) * canvas.width / box.width);
            const cy = Math.floor((py - box.top) * canvas.height / box.height);
            const until = Date.now() + 5000;
            const look = () => {
                const [r, g, b] = context.getImageData(cx, cy, 1, 1).data;
                if (r > 180 && g < 90 && b < 90)
                    resolve(Date.now());
                else if (Date.now() > until)
                    resolve(null);
                else
                    requestAnimationFrame(look);
            };
            look();
        }), x, y);
        return at === null ? 'error not red within 5 s' : `ok ${at}`;
    }
    case 'close':
        await page.close();
        page = null;
        return 'ok';
    default:
        return 'error unknown command ' + command;
    }
}

say('ready');
let code = 0;
for (;;) {
    const line = await next();
    if (line === null || line === 'quit')
        break;
    try {
        say(await run(line));
    } catch (error) {
        say('error ' + error.message.split('\n')[0]);
    }
}
await browser.close().catch(() => { code = 1; });
rmSync(profile, { recursive: true, force: true });
process.exit(code);
