// A tiny server for the tests, compiled with `bun build --compile` into binaries/bun-server.
//   PORT          the port to listen on (3579 by default)
//   ORV_HARMLESS  written back as "harmless=<value>" once listening
//   ORV_TREE      a name: start a detached worker and a classic daemon (fork, setsid, fork) that
//                 try to outlive this server; each writes "<name>-detached.ready" or
//                 "<name>-daemon.ready" into the current folder once it runs
const { spawn } = require("child_process");

const tree = process.env.ORV_TREE;
if (tree) {
  const python = "/usr/bin/python3";
  spawn(python, ["-c", "import sys, time\nopen(sys.argv[1], 'w').close()\ntime.sleep(300)",
                 `${tree}-detached.ready`], { detached: true, stdio: "ignore" }).unref();
  const daemon = [
    "import os, sys, time",
    "if os.fork() == 0:",
    "    os.setsid()",
    "    if os.fork() == 0:",
    "        open(sys.argv[1], 'w').close()",
    "        time.sleep(300)",
    "    os._exit(0)",
  ].join("\n");
  spawn(python, ["-c", daemon, `${tree}-daemon.ready`], { stdio: "ignore" });
}

const port = Number(process.env.PORT || 3579);
Bun.serve({
  port,
  fetch(request) {
    const path = new URL(request.url).pathname;
    if (path === "/api/health") return Response.json({ status: "ok" });
    return new Response("<!doctype html><title>Orvantine</title>", {
      headers: { "content-type": "text/html" },
    });
  },
});
console.log(`listening on port ${port}`);
console.log(`harmless=${process.env.ORV_HARMLESS ?? ""}`);
