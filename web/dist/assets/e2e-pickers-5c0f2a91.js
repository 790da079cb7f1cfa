// A hook for the desktop program's end-to-end tests of its pickers, inert
// unless settings.json names a picker route ("e2e.picker": "folders/pick"
// or "photos/apps/add"). The test answers the dialogs from outside, with
// keys; the page keeps asking, so that a dialog of that kind is always open
// or about to open. Each request has a title of its own ("e2e 1", "e2e 2",
// ...), which its dialog shows, and a new one goes out every 300 ms while
// fewer than two are awaited: while a dialog is open, a second request
// meets it. Every answer goes into the settings under "e2e.pickerAnswers",
// title to answer, as it comes.
//
// The first folder picked (an answer with an "id") becomes the test's
// mailbox: once a file named "quit" appears in it, the page asks the
// program to quit (route "quit") and asks for no more dialogs.
const kRoutes = ["folders/pick", "photos/apps/add"];
const kInterval = 300;

function post(route, body) {
  return fetch(`/__desktop/${route}`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
}

async function run() {
  const reply = await fetch("/__desktop/settings");
  if (!reply.ok) return;
  const settings = await reply.json();
  const route = settings["e2e.picker"];
  if (!kRoutes.includes(route)) return;

  const answers = {};
  let saving = Promise.resolve();
  const save = () => {
    saving = saving.then(() => post("settings", { ...settings, "e2e.pickerAnswers": answers })).catch(() => {});
  };

  let asked = 0;
  let awaited = 0;
  let mailbox = null;
  let quitting = false;
  const ask = async () => {
    const title = `e2e ${++asked}`;
    ++awaited;
    try {
      const answer = await (await post(route, { title })).json();
      answers[title] = answer;
      if (mailbox === null && typeof answer.id === "string") mailbox = answer.id;
    } catch (error) {
      answers[title] = { error: String(error) };
    }
    --awaited;
    save();
  };
  const read_mailbox = async () => {
    if (mailbox === null || quitting) return;
    const listed = await fetch(`/__desktop/folders/list?id=${encodeURIComponent(mailbox)}&rel=`);
    if (!listed.ok) return;
    const { files } = await listed.json();
    if (!quitting && files.includes("quit")) {
      quitting = true;
      await post("quit", {});
    }
  };
  setInterval(() => {
    if (quitting) return;
    if (awaited < 2) ask();
    read_mailbox().catch(() => {});
  }, kInterval);
}

run();
