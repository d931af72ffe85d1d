// What every browser check needs of a page: a command through the page's own
// session, as the bridge sends it, and a plain assertion.

export function assert(condition, message) {
  if (!condition) throw new Error(message);
}

export function invokeFromPage(page, command, args = {}) {
  return page.evaluate(
    async ([name, body]) => {
      const secret = sessionStorage.getItem("vexarin.session");
      const reply = await fetch("/ipc/" + encodeURIComponent(name), {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Vexarin-Session": secret },
        body: JSON.stringify(body),
      }).then((r) => r.json());
      if (!reply.ok) throw new Error(`${name}: ${reply.error}`);
      return reply.value;
    },
    [command, args],
  );
}
