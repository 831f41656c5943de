// A small WebDriver BiDi client for the Firefox tests: one session on Firefox's remote agent,
// driven by one command a line on standard input, one answer a line on standard output.
//   urls            the addresses of the top-level tabs, separated by spaces
//   install DIR     installs the unpacked extension in DIR as a temporary add-on; its id
//   navigate URL    loads URL in the first tab, without waiting for it; "ok"
//   open URL        opens URL in a new tab, without waiting for it; "ok"
//   close URL       closes every tab showing URL; how many
//   answers URL     loads URL in the first tab and waits for it, then says hello there as a
//                   surf page does: "true" when the extension's content script answers within
//                   two seconds, else "false"
// A command that fails answers "ERROR <what went wrong>". Node 20 needs --experimental-websocket.
// Usage: node --experimental-websocket bidi_driver.mjs ws://127.0.0.1:PORT
import { createInterface } from "node:readline";

const socket = new WebSocket(process.argv[2] + "/session");
const waiting = new Map();
let nextId = 1;

function send(method, params = {}) {
  return new Promise((resolve, reject) => {
    const id = nextId++;
    waiting.set(id, (message) =>
      message.type === "success"
        ? resolve(message.result)
        : reject(new Error(`${method}: ${message.error}: ${message.message}`)),
    );
    socket.send(JSON.stringify({ id, method, params }));
  });
}

async function tabs() {
  const { contexts } = await send("browsingContext.getTree", { maxDepth: 0 });
  return contexts;
}

const commands = {
  urls: async () => (await tabs()).map((tab) => tab.url).join(" "),
  install: async (dir) =>
    (await send("webExtension.install", { extensionData: { type: "path", path: dir } })).extension,
  navigate: async (url) => {
    const [first] = await tabs();
    await send("browsingContext.navigate", { context: first.context, url, wait: "none" });
    return "ok";
  },
  open: async (url) => {
    const { context } = await send("browsingContext.create", { type: "tab" });
    await send("browsingContext.navigate", { context, url, wait: "none" });
    return "ok";
  },
  answers: async (url) => {
    const [first] = await tabs();
    await send("browsingContext.navigate", { context: first.context, url, wait: "complete" });
    const { result } = await send("script.evaluate", {
      target: { context: first.context },
      awaitPromise: true,
      expression: `new Promise((resolve) => {
        addEventListener("message", (event) => {
          const data = event.data;
          if (data && data.channel === "brenvik-surf" && data.from === "extension" && data.type === "ready") {
            resolve(true);
          }
        });
        postMessage({ channel: "brenvik-surf", from: "page", type: "hello" }, location.origin);
        setTimeout(() => resolve(false), 2000);
      })`,
    });
    return String(result.value);
  },
  close: async (url) => {
    const matching = (await tabs()).filter((tab) => tab.url === url);
    for (const tab of matching) {
      await send("browsingContext.close", { context: tab.context });
    }
    return String(matching.length);
  },
};

socket.onmessage = (event) => {
  const message = JSON.parse(event.data);
  const answer = waiting.get(message.id);
  if (answer) {
    waiting.delete(message.id);
    answer(message);
  }
};
socket.onerror = () => {
  console.log(`ERROR no WebDriver BiDi connection to ${process.argv[2]}`);
  process.exit(1);
};
socket.onclose = () => process.exit(0);
socket.onopen = async () => {
  try {
    await send("session.new", { capabilities: {} });
  } catch (error) {
    console.log(`ERROR ${error.message}`);
    process.exit(1);
  }
  console.log("ready");
  // One command at a time, in order.
  let queue = Promise.resolve();
  createInterface({ input: process.stdin })
    .on("line", (line) => {
      const space = line.indexOf(" ");
      const name = space < 0 ? line : line.slice(0, space);
      const argument = space < 0 ? "" : line.slice(space + 1);
      queue = queue.then(async () => {
        try {
          if (!Object.hasOwn(commands, name)) {
            throw new Error(`unknown command ${name}`);
          }
          console.log(await commands[name](argument));
        } catch (error) {
          console.log(`ERROR ${error.message}`.replace(/\n/g, " "));
        }
      });
    })
    .on("close", () => queue.then(() => socket.close()));
};
