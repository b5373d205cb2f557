// Plays Tarnhold through its web client page in headless Chromium: creates
// an account through the dialogue, enters the game, looks, talks and moves
// by the exit buttons, and checks what the page does with it (colours, the
// masked password field, the command history, following the output, the
// width it tells the server and that the browser folds none of the server's
// lines again, a phone's narrow window) and how it comes back after the
// server stops and starts again. Saves a screenshot of the game screen, and
// one at a phone's width beside it (SCREENSHOT-phone.png).
//
// Usage: node play.mjs SERVER_BINARY SCREENSHOT.png
//
// Needs Chromium and this folder's node_modules, which scripts/install-deps
// installs. The server runs in a temporary directory of its own, on free
// loopback ports, and is stopped on every way out, as is the browser.

import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

const CHROMIUM = "/usr/bin/chromium";
const SETPRIV = "/usr/bin/setpriv";
const STEP_MS = 5000;         // each wait for the page or the server
const START_MS = 10000;       // a server start, up to its listening lines
const RECONNECT_MS = 12000;   // the page's own retries: 1 s, then 2 s, ...
const OVERALL_MS = 100000;    // the whole run
const WEB_READY = "Accepting web connections on:";
const LISTEN_FAILED = "Error setting up listener:";

// The colours the page gives ESC[36m and ESC[31m.
const CYAN = "rgb(79, 210, 210)";
const RED = "rgb(255, 100, 100)";

// Longer than the widest fold the page asks for at 960 px.
const LONG_SAY = "the wind comes down from the hills over the walls and through every arrow slit " +
  "of the gatehouse, and the guards pull their cloaks closer and talk of the harvest and the " +
  "long road south to the sea where the ships come in with salt and wine";

const PLACEHOLDER = "type help for a list of commands";

const ACCOUNT = "wren@example.org";
const PASSWORD = "reeds by the water";
const NAME = "Wren";

const WORLD = `// A gatehouse where everyone starts, and the courtyard beyond its arch.
    Type: start
     Ref: GATEHOUSE
    Name: Gatehouse
 Aliases: GATEHOUSE
   Exits: N:COURT E:STABLES

A squat stone gatehouse with arrow slits in its walls and a portcullis raised
overhead.
%%
    Type: basic
     Ref: COURT
    Name: Courtyard
 Aliases: COURT COURTYARD
   Exits: S:GATEHOUSE

Grass grows between the flagstones of an empty courtyard.
%%
    Type: basic
     Ref: STABLES
    Name: Stables
 Aliases: STABLES
   Exits: W:GATEHOUSE

Empty stalls and a smell of old hay.
%%
    Type: item
    Name: a coil of rope
 Aliases: ROPE COIL
  Weight: 30
Location: GATEHOUSE

A coil of hemp rope, stiff with salt.
%%
`;

class Failure extends Error {}

function fail(message) {
  throw new Failure(message);
}

function check(condition, message) {
  if (!condition) fail(message);
}

function log(message) {
  process.stdout.write(`play: ${message}\n`);
}

// A loopback port that nothing listens on just now.
function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.unref();
    s.on("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Failure(`timed out after ${ms} ms: ${what}`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// ------------------------------------------------------------------ server

class Server {
  constructor(binary, dir) {
    this.binary = binary;
    this.dir = dir;
    this.child = null;
    this.log = "";
    this.exited = null;  // resolves when the current process has ended
  }

  writeConfig(port, webPort) {
    this.port = port;
    this.webPort = webPort;
    fs.writeFileSync(path.join(this.dir, "config.trj"), [
      "      Listen.Address: 127.0.0.1",
      `         Listen.Port: ${port}`,
      `            Web.Port: ${webPort}`,
      "    Mem.Profile.Rate: 524288",
      "          Stats.Rate: 0",
      "            Data.Dir: .",
      "      Account.Id.Min: 10",
      "Account.Password.Min: 10",
      "    Telnet.Negotiate: on",
      "%%",
      "",
    ].join("\n"));
  }

  // Starts the server and waits for its web listener. Resolves to "ready" or
  // "port taken"; rejects on any other end.
  start() {
    // The server dies with this script even if the script is killed.
    const [command, args] = fs.existsSync(SETPRIV)
      ? [SETPRIV, ["--pdeathsig", "KILL", "--", this.binary]]
      : [this.binary, []];
    const child = spawn(command, args, { cwd: this.dir, stdio: ["ignore", "ignore", "pipe"] });
    this.child = child;
    this.exited = new Promise((resolve) => child.once("exit", (code, signal) => {
      if (this.child === child) this.child = null;
      resolve({ code, signal });
    }));
    const started = this.log.length;
    return withTimeout(new Promise((resolve, reject) => {
      child.stderr.setEncoding("utf8");
      child.stderr.on("data", (chunk) => {
        this.log += chunk;
        const since = this.log.slice(started);
        if (since.includes(WEB_READY)) resolve("ready");
        else if (since.includes(LISTEN_FAILED)) resolve("port taken");
      });
      child.once("error", (e) => reject(new Failure(`cannot start ${this.binary}: ${e.message}`)));
      this.exited.then(({ code, signal }) => reject(new Failure(
        `the server ended before it accepted web connections (${signal ?? `exit status ${code}`})`)));
    }), START_MS, `the server's "${WEB_READY}" line`);
  }

  // SIGTERM, then waits for the end; SIGKILL if it does not come.
  async stop() {
    const child = this.child;
    if (!child) return;
    child.kill("SIGTERM");
    try {
      await withTimeout(this.exited, STEP_MS, "the server's exit after SIGTERM");
    } finally {
      if (this.child === child) this.kill();
    }
  }

  kill() {
    if (this.child) {
      this.child.kill("SIGKILL");
      this.child = null;
    }
  }

  tail(lines = 30) {
    return this.log.trimEnd().split("\n").slice(-lines).join("\n");
  }
}

// Starts on fresh ports, trying again when another process took one.
async function startOnFreePorts(server) {
  for (let attempt = 1; ; attempt++) {
    server.writeConfig(await freePort(), await freePort());
    const result = await server.start();
    if (result === "ready") return;
    server.kill();
    if (attempt === 3) fail("the server could not listen on three pairs of free ports");
  }
}

// ------------------------------------------------------------------ page

async function outputLength(page) {
  return page.$eval("#output", (o) => o.textContent.length);
}

// Waits until `needle` shows in the output pane at or after `from`.
async function waitOutput(page, needle, from, ms = STEP_MS) {
  try {
    await page.waitForFunction(
      (n, f) => document.getElementById("output").textContent.indexOf(n, f) >= 0,
      { timeout: ms, polling: 50 }, needle, from);
  } catch (e) {
    const text = await page.$eval("#output", (o) => o.textContent).catch(() => "");
    fail(`"${needle}" did not appear in the output within ${ms} ms; the output ends:\n` +
         text.slice(Math.max(from, text.length - 600)));
  }
}

async function waitPage(page, fn, what, ms = STEP_MS, ...args) {
  try {
    await page.waitForFunction(fn, { timeout: ms, polling: 50 }, ...args);
  } catch (e) {
    fail(`${what} (waited ${ms} ms)`);
  }
}

// Types `text` into the input line and presses Enter; waits for `reply`.
async function send(page, text, reply) {
  const from = await outputLength(page);
  await page.focus("#line");
  if (text) await page.keyboard.type(text);
  await page.keyboard.press("Enter");
  if (reply) await waitOutput(page, reply, from);
}

async function inputState(page) {
  return page.$eval("#line", (i) => ({
    type: i.type,
    value: i.value,
    label: i.labels[0]?.textContent,
    focused: document.activeElement === i,
  }));
}

// The computed colour of the last span whose text is exactly `text`.
async function colourOf(page, text) {
  return page.evaluate((t) => {
    const spans = [...document.querySelectorAll("#output span")];
    const found = spans.filter((s) => s.textContent === t).pop();
    return found ? getComputedStyle(found).color : null;
  }, text);
}

// Lets the page run its scroll handlers and lay out.
async function frames(page) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

async function status(page) {
  return page.$eval("#status", (s) => ({ state: s.dataset.state, text: s.textContent }));
}

// What the page sent on its sockets, parsed: [{type, ...}].
async function sent(page) {
  return page.evaluate(() => window.testSent.map((d) => JSON.parse(d)));
}

async function lastSentLine(page) {
  return (await sent(page)).filter((m) => m.type === "line").pop()?.data;
}

// The widths the page told the server, in order.
async function sentSizes(page) {
  return (await sent(page)).filter((m) => m.type === "size").map((m) => m.cols);
}

// Waits for the page to tell a width other than `before`; returns it.
async function nextSize(page, before, what) {
  await waitPage(page, (b) => {
    const sizes = window.testSent.map((d) => JSON.parse(d)).filter((m) => m.type === "size");
    return sizes.length > 0 && sizes.at(-1).cols !== b;
  }, `the page did not tell the server its width ${what}`, STEP_MS, before);
  return (await sentSizes(page)).at(-1);
}

// Waits for the row of exits to show the room the server's room message
// named after a look: `name`, and `exits` as [long, short] names.
async function roomShows(page, name, exits) {
  await waitPage(page, (n, e) => {
    const buttons = [...document.querySelectorAll("#exits button")];
    return document.getElementById("room-name").textContent === n &&
      JSON.stringify(buttons.map((b) => b.dataset.dir)) === JSON.stringify(e.map(([dir]) => dir));
  }, `the exits did not become those of ${name}: ${JSON.stringify(exits)}`, STEP_MS, name, exits);
}

// The row of exits: shown, the room's name, each button's name for a screen
// reader and its visible text.
async function exitRow(page) {
  return page.evaluate(() => {
    const nav = document.getElementById("room");
    const buttons = [...nav.querySelectorAll("#exits button")];
    return {
      shown: !nav.hidden && nav.getClientRects().length > 0,
      label: nav.getAttribute("aria-label"),
      name: document.getElementById("room-name").textContent,
      names: buttons.map((b) => b.getAttribute("aria-label")),
      visible: buttons.map((b) => b.innerText.trim()),
      focused: document.activeElement?.dataset?.dir ?? null,
    };
  });
}

// How the output lines from `from` on are laid out: each line's text and
// how many rows the browser gave it, and whether `cols` characters of the
// output's font fit the pane's width.
async function layout(page, from, cols) {
  return page.evaluate((f, n) => {
    const o = document.getElementById("output");
    const style = getComputedStyle(o);
    const width = o.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const lines = [...o.children].slice(f).map((l) => {
      const r = document.createRange();
      r.selectNodeContents(l);
      const rows = new Set([...r.getClientRects()].map((c) => Math.round(c.top))).size;
      return { text: l.textContent, rows };
    });
    const probe = document.createElement("span");
    probe.style.whiteSpace = "pre";
    probe.textContent = "0".repeat(n);
    o.appendChild(probe);
    const needed = probe.getBoundingClientRect().width;
    probe.remove();
    return { lines, width, needed };
  }, from, cols);
}

async function lineCount(page) {
  return page.$eval("#output", (o) => o.childElementCount);
}

// Says LONG_SAY and checks that the server folded it at `cols`, which fits
// the pane, and that the browser folded none of its lines again.
async function checkFold(page, cols, where) {
  const from = await lineCount(page);
  // One message: all of it is there once its start is.
  await send(page, `say ${LONG_SAY}`, "You say: the wind");
  const { lines, width, needed } = await layout(page, from, cols);
  check(needed <= width, `${where}: ${cols} characters need ${needed} px of a ${width} px pane`);
  const said = lines.filter((l) => l.text !== "" && !l.text.startsWith(">"));
  check(said.length >= 2, `${where}: the say came in ${said.length} lines`);
  const longest = Math.max(...said.map((l) => l.text.length));
  check(longest <= cols && longest > cols - 12,
        `${where}: the longest line of the say has ${longest} characters, folded at ${cols}`);
  const twice = lines.filter((l) => l.rows > 1);
  check(twice.length === 0, `${where}: the browser folded ${JSON.stringify(twice)} again`);
  return longest;
}

// ------------------------------------------------------------------ the run

async function play(puppeteer, server, dir, screenshot) {
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    pipe: true,
    userDataDir: path.join(dir, "chromium"),
    // Chromium's sandbox does not run as root.
    args: process.getuid?.() === 0 ? ["--no-sandbox"] : [],
    defaultViewport: { width: 960, height: 600 },
  });
  cleanups.push(() => browser.close().catch(() => {}));

  const page = await browser.newPage();
  // Keeps the page's sockets within reach, so that frames the server never
  // sends can be handed to the page as if it had.
  await page.evaluateOnNewDocument(() => {
    const Real = window.WebSocket;
    window.testSockets = [];
    window.testSent = [];
    window.WebSocket = class extends Real {
      constructor(...args) {
        super(...args);
        window.testSockets.push(this);
      }
      send(data) {
        window.testSent.push(data);
        super.send(data);
      }
    };
  });
  const problems = [];
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("console", (m) => {
    // Chromium reports each refused connection while the server is down.
    if (m.type() === "error" && !/^WebSocket connection to .* failed/.test(m.text())) {
      problems.push(`console error: ${m.text()}`);
    }
  });
  const url = `http://127.0.0.1:${server.webPort}/`;
  const response = await page.goto(url, { waitUntil: "load", timeout: STEP_MS });
  check(response?.status() === 200, `GET ${url} answered ${response?.status()}`);

  // The banner and the account question; the page is ready to type into.
  await waitOutput(page, "to create a new account:", 0);
  await waitPage(page, () => document.getElementById("status").dataset.state === "connected",
                 "the status line did not say connected");
  let input = await inputState(page);
  check(input.focused, "the input line is not focused after loading");
  check(input.type === "text" && input.label === "Command",
        `the input line is ${input.type}, labelled "${input.label}", before any password`);
  const pane = await page.$eval("#output", (o) => ({
    role: o.getAttribute("role"), live: o.getAttribute("aria-live"),
  }));
  check(pane.role === "log" && pane.live === "polite",
        `the output pane is role=${pane.role} aria-live=${pane.live}`);
  const enter = await colourOf(page, "ENTER");
  check(enter === CYAN, `"ENTER" of the account question is ${enter}, not cyan ${CYAN}`);
  const prompt = await page.$eval("#output", (o) => o.lastElementChild.textContent);
  check(prompt === ">", `the last line of the output is "${prompt}", not the prompt ">"`);
  const placeholder = await page.$eval("#line", (i) => i.placeholder);
  check(placeholder === PLACEHOLDER, `the input line's placeholder is "${placeholder}"`);
  // The page tells its width once the socket is open, before any line.
  const first = (await sent(page))[0];
  const desktopCols = first?.cols;
  check(first?.type === "size" && Number.isInteger(desktopCols) && desktopCols > 80 &&
        desktopCols <= 250, `the page's first message is ${JSON.stringify(first)}`);
  check((await exitRow(page)).shown === false, "the exits show before the game");

  // A new account: the password questions turn the input into a password
  // field, and the answers never reach the output or the history.
  await send(page, "", "Enter your new account ID:");
  await send(page, ACCOUNT, "Enter a password for your account:");
  await waitPage(page, () => document.getElementById("line").type === "password",
                 "the input line did not become a password field for the password question");
  input = await inputState(page);
  check(input.label === "Password", `the password field is labelled "${input.label}"`);
  await send(page, PASSWORD, "Please verify your password by entering it again:");
  input = await inputState(page);
  check(input.type === "password", `the input line is ${input.type} at the verify question`);
  check(await page.$eval("#line", (i) => i.placeholder === ""),
        "the password field asks for help");
  await send(page, PASSWORD, "Enter a name for your character:");
  await waitPage(page, () => document.getElementById("line").type === "text",
                 "the input line did not become a plain field again after the password");
  input = await inputState(page);
  check(input.label === "Command" && input.focused && input.value === "",
        `after the password the input is labelled "${input.label}", focused ${input.focused}, ` +
        `holding "${input.value}"`);
  await send(page, NAME, "What gender would you like your character to be?");
  await send(page, "F", "Enter the game");
  await send(page, "1", "Gatehouse");

  // Playing.
  await send(page, "look", "You can see a coil of rope here.");
  check(await colourOf(page, "Gatehouse") === CYAN, "the location's name is not cyan");
  await send(page, "say hello", "You say: hello");
  await send(page, "dance a jig", "Eh?");
  const eh = await colourOf(page, "Eh?");
  check(eh === RED, `"Eh?" is ${eh}, not red ${RED}`);
  const typed = await page.$$eval("#output .typed", (s) => s.map((e) => e.textContent));
  check(typed.includes("say hello"), "the page does not show the command typed");
  const text = await page.$eval("#output", (o) => o.textContent);
  check(!text.includes(PASSWORD), "the password shows in the output pane");
  check(!text.includes("\r") && !text.includes("\x1b"), "carriage returns or escapes show in the output");

  // History: up goes back through the commands, down comes forward again to
  // the line being typed; the password is not among them.
  await page.focus("#line");
  await page.keyboard.type("half typed");
  const recalled = [];
  for (const key of ["ArrowUp", "ArrowUp", "ArrowUp", "ArrowDown", "ArrowDown", "ArrowDown"]) {
    await page.keyboard.press(key);
    recalled.push((await inputState(page)).value);
  }
  const wanted = ["dance a jig", "say hello", "look", "say hello", "dance a jig", "half typed"];
  check(JSON.stringify(recalled) === JSON.stringify(wanted),
        `the arrow keys recalled ${JSON.stringify(recalled)}, not ${JSON.stringify(wanted)}`);
  const all = new Set();
  for (let i = 0; i < 20; i++) {
    await page.keyboard.press("ArrowUp");
    all.add((await inputState(page)).value);
  }
  check(!all.has(PASSWORD), "the password was kept in the command history");
  check(all.has(ACCOUNT) && all.has(NAME), "the dialogue's answers are missing from the history");
  await page.$eval("#line", (i) => { i.value = ""; });

  // At a desktop's width the server folds at the whole pane, not at 80.
  const wide = await checkFold(page, desktopCols, "at 960 px");
  check(wide > 80, `at 960 px the longest line has ${wide} characters`);

  // The exits as buttons: a click sends the direction as a line typed, and
  // the next room's exits replace them.
  await roomShows(page, "Gatehouse", [["North", "N"], ["East", "E"]]);
  let row = await exitRow(page);
  check(row.shown && row.label === "Exits" && row.name === "Gatehouse" &&
        JSON.stringify(row.names) === '["North","East"]' &&
        JSON.stringify(row.visible) === '["North","East"]',
        `the exits of the gatehouse are ${JSON.stringify(row)}`);
  let from = await outputLength(page);
  await page.$eval("#line", (i) => { i.value = "half typed"; });
  await page.click("#exits button[data-dir='North']");
  await waitOutput(page, "Grass grows between the flagstones", from);
  check(await lastSentLine(page) === "north", `the North button sent "${await lastSentLine(page)}"`);
  check((await page.$$eval("#output .typed", (s) => s.map((e) => e.textContent))).at(-1) === "north",
        "the page does not show the direction sent");
  check((await inputState(page)).value === "half typed", "an exit button took the line being typed");
  await page.$eval("#line", (i) => { i.value = ""; });
  await roomShows(page, "Courtyard", [["South", "S"]]);
  row = await exitRow(page);
  check(row.name === "Courtyard" && JSON.stringify(row.names) === '["South"]',
        `after the move the exits are ${JSON.stringify(row)}`);

  // By keyboard: Enter on a button moves, and the focus stays in the row.
  from = await outputLength(page);
  await page.focus("#exits button");
  await page.keyboard.press("Enter");
  await waitOutput(page, "A squat stone gatehouse", from);
  check(await lastSentLine(page) === "south", `Enter on South sent "${await lastSentLine(page)}"`);
  await roomShows(page, "Gatehouse", [["North", "N"], ["East", "E"]]);
  row = await exitRow(page);
  check(row.focused === "North", `after a move by keyboard the focus is on ${row.focused}`);
  // Typing on a button goes to the input line.
  await page.keyboard.type("lo");
  input = await inputState(page);
  check(input.focused && input.value === "lo",
        `typing on an exit button left "${input.value}" in the line, focused ${input.focused}`);
  await page.$eval("#line", (i) => { i.value = ""; });

  // Help sends "help", as typed.
  const linesBefore = (await sent(page)).length;
  await page.click("#help");
  const after = await sent(page);
  check(after.length === linesBefore + 1 && after.at(-1).type === "line" &&
        after.at(-1).data === "help", `the help button sent ${JSON.stringify(after.slice(linesBefore))}`);
  await send(page, "look", "You can see exits:");

  // Following the output: sending a line brings the newest output into
  // view; a reader who scrolled up stays where they are while output comes
  // without one (here the server's goodbye and the page's own note).
  for (let i = 0; i < 10; i++) {
    const fits = await page.$eval("#output", (o) => o.scrollHeight <= o.clientHeight + 50);
    if (!fits) break;
    await send(page, "look", "You can see exits:");
  }
  await page.$eval("#output", (o) => { o.scrollTop = 0; });
  await frames(page);
  await send(page, "look", "You can see exits:");
  let atEnd = await page.$eval("#output", (o) => o.scrollHeight - o.scrollTop - o.clientHeight);
  check(atEnd <= 8, `sending a line left the output ${atEnd} px above its end`);
  await page.$eval("#output", (o) => { o.scrollTop = 0; });
  await frames(page);
  await server.stop();

  // The server is gone: the status says so and the page tries again by
  // itself; the server comes back on the same ports and the page with it.
  await waitPage(page, () => document.getElementById("status").dataset.state === "reconnecting",
                 "the status line did not change when the server stopped");
  await frames(page);
  const kept = await page.$eval("#output", (o) => o.scrollTop);
  check(kept === 0, `the output scrolled to ${kept} while the reader was at the top`);
  check(await page.$eval("#newer", (b) => !b.hidden),
        "no button to jump to the newest output while scrolled up");
  let st = await status(page);
  check(/reconnect/i.test(st.text), `the status line says "${st.text}"`);
  check(await page.$eval("#connect", (b) => !b.hidden), "no button to connect again");
  check((await exitRow(page)).shown === false, "the exits still show after the connection was lost");
  await page.click("#newer");
  atEnd = await page.$eval("#output", (o) => o.scrollHeight - o.scrollTop - o.clientHeight);
  check(atEnd <= 8, `the newest-output button left the output ${atEnd} px above its end`);
  let mark = await outputLength(page);
  const restart = await server.start();
  check(restart === "ready", "the server could not listen on its ports again");
  await waitPage(page, () => document.getElementById("status").dataset.state === "connected",
                 "the page did not reconnect by itself", RECONNECT_MS);
  await waitOutput(page, "to create a new account:", mark);
  atEnd = await page.$eval("#output", (o) => o.scrollHeight - o.scrollTop - o.clientHeight);
  check(atEnd <= 8, `after reconnecting the output is ${atEnd} px above its end`);
  // The new connection is told the width too.
  await waitPage(page, () => window.testSent.filter((d) => JSON.parse(d).type === "size").length >= 2,
                 "the page did not tell the new connection its width");
  check((await sentSizes(page)).at(-1) === desktopCols, "the new connection was told another width");

  // Once more, connecting again by the button.
  await server.stop();
  await waitPage(page, () => document.getElementById("status").dataset.state === "reconnecting",
                 "the status line did not change when the server stopped again");
  check(await server.start() === "ready", "the server could not listen on its ports again");
  mark = await outputLength(page);
  await page.focus("#connect");
  await page.keyboard.press("Enter");
  await waitPage(page, () => document.getElementById("status").dataset.state === "connected",
                 "the connect button did not connect");
  await waitOutput(page, "to create a new account:", mark);
  st = await status(page);
  check(st.text === "Connected.", `the status line says "${st.text}" when connected`);
  check(await page.$eval("#connect", (b) => b.hidden), "the connect button shows while connected");
  input = await inputState(page);
  check(input.focused, "the input line is not focused after connecting by the button");

  // Log in again and take the picture of the game screen.
  await send(page, ACCOUNT, "Enter character's password");
  await send(page, PASSWORD, "You have been brought back");
  await send(page, "1", "Gatehouse");
  await roomShows(page, "Gatehouse", [["North", "N"], ["East", "E"]]);
  await send(page, "say the gate is open", "You say: the gate is open");
  from = await outputLength(page);
  await page.click("#exits button[data-dir='North']");
  await waitOutput(page, "Courtyard", from);
  await roomShows(page, "Courtyard", [["South", "S"]]);
  from = await outputLength(page);
  await page.click("#exits button[data-dir='South']");
  await waitOutput(page, "You can see a coil of rope here.", from);
  await roomShows(page, "Gatehouse", [["North", "N"], ["East", "E"]]);
  await page.focus("#line");
  await page.mouse.move(0, 0);  // no button drawn as hovered
  fs.mkdirSync(path.dirname(screenshot), { recursive: true });
  await page.screenshot({ path: screenshot });
  log(`screenshot: ${screenshot}`);

  // A phone's width: the page tells the narrower width, the server folds at
  // it and the browser folds nothing again; the exits show their short names.
  await page.setViewport({ width: 360, height: 640 });
  const phoneCols = await nextSize(page, desktopCols, "at 360 px");
  check(phoneCols >= 40 && phoneCols < 60, `at 360 px the page told ${phoneCols} columns`);
  await checkFold(page, phoneCols, "at 360 px");
  await send(page, "look", "You can see exits:");
  row = await exitRow(page);
  check(JSON.stringify(row.visible) === '["N","E"]' && JSON.stringify(row.names) === '["North","East"]',
        `at 360 px the exits show ${JSON.stringify(row.visible)} named ${JSON.stringify(row.names)}`);
  const widthsNow = await page.evaluate(() => ({
    page: document.documentElement.scrollWidth, view: document.documentElement.clientWidth,
  }));
  check(widthsNow.page <= widthsNow.view, `at 360 px the page is ${widthsNow.page} px wide`);
  const phoneShot = screenshot.replace(/(\.png)?$/, "-phone.png");
  await page.screenshot({ path: phoneShot });
  log(`screenshot: ${phoneShot}`);
  // Narrower than 40 characters of the font: the font shrinks so that the
  // 40 the server folds at still fit.
  await page.setViewport({ width: 280, height: 560 });
  check(await nextSize(page, phoneCols, "at 280 px") === 40, "at 280 px the page told another width");
  await checkFold(page, 40, "at 280 px");
  await page.setViewport({ width: 960, height: 600 });
  check(await nextSize(page, 40, "back at 960 px") === desktopCols,
        "back at 960 px the page told another width than at first");

  // Quitting to the menu takes the exits away; entering again brings them.
  await send(page, "quit", "Enter the game");
  await waitPage(page, () => document.getElementById("room").hidden,
                 "the exits still show at the menu after quit");
  await send(page, "1", "Gatehouse");
  await roomShows(page, "Gatehouse", [["North", "N"], ["East", "E"]]);

  // Output the server does not send: more lines than the page keeps, the
  // bright colours and bold, escapes it ignores, an escape cut in two by the
  // end of a frame.
  await page.evaluate(() => {
    const ws = window.testSockets.at(-1);
    const frame = (data) => ws.dispatchEvent(
      new MessageEvent("message", { data: JSON.stringify({ type: "text", data }) }));
    let many = "\r\n";
    for (let i = 1; i <= 6000; i++) many += `\x1b[37mline ${i}\r\n`;
    frame(many);
    frame("\x1b[2J\x1b[H\x1b[1;31mbold red\x1b[0m \x1b]0;a title\x07plain \x1b[94mbright blue" +
          "\x1b[39m default \x1b[");
    frame("32mgreen\x1b[0m\x1b[35m\r\n>");
  });
  // (Inside the page: handing thousands of elements out one by one is slow.)
  const trimmed = await page.evaluate(() => {
    const lines = [...document.querySelectorAll("#output > div")];
    return {
      count: lines.length, first: lines[0].textContent,
      last: lines.slice(-3).map((l) => l.textContent),
    };
  });
  check(trimmed.count === 5000, `the output keeps ${trimmed.count} lines, not 5000`);
  check(/^line \d+$/.test(trimmed.first) && trimmed.last[0] === "line 6000",
        `the output starts with "${trimmed.first}" and ends with ${JSON.stringify(trimmed.last)}`);
  const mixed = "bold red plain bright blue default green";
  check(trimmed.last[1] === mixed, `escapes left "${trimmed.last[1]}", not "${mixed}"`);
  const looks = await page.evaluate(() => {
    const spans = [...document.querySelectorAll("#output span")];
    const of = (t) => {
      const s = spans.filter((e) => e.textContent.trim() === t).pop();
      if (!s) return null;
      const c = getComputedStyle(s);
      return `${c.color} ${c.fontWeight}`;
    };
    return { bold: of("bold red"), blue: of("bright blue"), green: of("green"), plain: of("default") };
  });
  const wantLooks = {
    bold: "rgb(255, 154, 154) 700", blue: "rgb(160, 192, 255) 400",
    green: "rgb(95, 215, 95) 400", plain: "rgb(208, 208, 208) 400",
  };
  check(JSON.stringify(looks) === JSON.stringify(wantLooks),
        `the styles are ${JSON.stringify(looks)}, not ${JSON.stringify(wantLooks)}`);
  atEnd = await page.$eval("#output", (o) => o.scrollHeight - o.scrollTop - o.clientHeight);
  check(atEnd <= 8, `after many lines the output is ${atEnd} px above its end`);

  // A phone's width: the page does not scroll sideways, long lines wrap.
  await page.setViewport({ width: 360, height: 640 });
  await frames(page);
  const widths = await page.evaluate(() => ({
    page: document.documentElement.scrollWidth, view: document.documentElement.clientWidth,
    output: document.getElementById("output").scrollWidth,
    pane: document.getElementById("output").clientWidth,
  }));
  check(widths.page <= widths.view && widths.output <= widths.pane,
        `at 360 px the page is ${widths.page} px wide in ${widths.view}, ` +
        `the output ${widths.output} px in ${widths.pane}`);

  check(problems.length === 0, `the page reported:\n${problems.join("\n")}`);
}

// ------------------------------------------------------------------ main

const cleanups = [];
let server = null;
let dir = null;

function cleanUpNow() {
  server?.kill();
  if (dir) {
    fs.rmSync(dir, { recursive: true, force: true });
    dir = null;
  }
}
process.on("exit", cleanUpNow);
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
  process.on(signal, () => {
    process.stderr.write(`play: FAILED: stopped by ${signal}\n`);
    process.exit(1);
  });
}

async function main() {
  const [binary, screenshot] = process.argv.slice(2);
  if (!binary || !screenshot) fail("usage: node play.mjs SERVER_BINARY SCREENSHOT.png");
  check(fs.existsSync(binary), `no server binary at ${binary}`);
  check(fs.existsSync(CHROMIUM),
        `no Chromium at ${CHROMIUM}: run scripts/install-deps to install it`);
  let puppeteer;
  try {
    puppeteer = (await import("puppeteer-core")).default;
  } catch (e) {
    fail(`puppeteer-core is not installed (${e.code ?? e.message}): ` +
         "run scripts/install-deps, which runs npm ci in tests/browser");
  }

  dir = fs.mkdtempSync(path.join(os.tmpdir(), "tarnhold-browser-"));
  fs.mkdirSync(path.join(dir, "players"));
  fs.writeFileSync(path.join(dir, "world.trj"), WORLD);
  server = new Server(path.resolve(binary), dir);
  await startOnFreePorts(server);
  log(`server ready, web port ${server.webPort}`);

  await play(puppeteer, server, dir, path.resolve(screenshot));
  for (const c of cleanups.reverse()) await c();
  cleanups.length = 0;
  await server.stop();
}

const began = Date.now();
const overall = setTimeout(() => {
  process.stderr.write(`play: FAILED: the run took longer than ${OVERALL_MS} ms\n`);
  if (server) process.stderr.write(`server log ends:\n${server.tail()}\n`);
  process.exit(1);
}, OVERALL_MS);
overall.unref();

try {
  await main();
  log(`passed in ${((Date.now() - began) / 1000).toFixed(1)} s`);
  process.exitCode = 0;
} catch (e) {
  process.stderr.write(`play: FAILED: ${e instanceof Failure ? e.message : e.stack ?? e}\n`);
  if (server?.log) process.stderr.write(`server log ends:\n${server.tail()}\n`);
  process.exitCode = 1;
} finally {
  for (const c of cleanups.reverse()) await c();
  await server?.stop().catch(() => {});
  cleanUpNow();
}
