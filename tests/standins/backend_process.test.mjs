// The stand-in as a process: its default address, its arguments, its lifeline, and the
// `make run` wrapper that must never leave it running once the app has ended.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, test } from "node:test";
import { sourceRoot, startProcess } from "../support/standins.mjs";
import { backendDir } from "./backend.mjs";

const server = path.join(backendDir, "server.mjs");
const spawned = [];
after(() => spawned.forEach((c) => c.kill("SIGKILL")));

// Resolves once the stand-in, started by `child` or by a script it runs, says where it listens.
function listening(child) {
  let out = "";
  return new Promise((resolve, reject) => {
    child.stdout.on("data", (d) => {
      out += d.toString();
      const m = out.match(/listening on http:\/\/127\.0\.0\.1:(\d+) \(pid (\d+)/);
      if (m) resolve({ port: Number(m[1]), pid: Number(m[2]) });
    });
    child.on("exit", (code) => reject(new Error(`exited (${code}): ${out}`)));
  });
}
const exited = (child) => new Promise((r) => (child.exitCode !== null ? r(child.exitCode) : child.once("exit", (code, sig) => r(code ?? sig))));
const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};
async function gone(pid, ms = 3000) {
  const end = Date.now() + ms;
  while (alive(pid)) {
    if (Date.now() > end) return false;
    await new Promise((r) => setTimeout(r, 20));
  }
  return true;
}

test("listens on 127.0.0.1:18080 by default and refuses bad arguments", async () => {
  const standin = await startProcess(server, [], {});
  assert.equal(standin.port, 18080);
  assert.match(standin.output(), /SMS code 123456/);
  standin.child.kill();
  await exited(standin.child);
  for (const args of [["--host", "0.0.0.0"], ["--host", "192.168.1.5"], ["--port", "x"], ["--port", "70000"], ["--what"]]) {
    const bad = spawn(process.execPath, [server, ...args], { stdio: "ignore" });
    assert.equal(await exited(bad), 64, args.join(" "));
  }
});

test("with --exit-with-stdin it ends when its stdin closes", async () => {
  const child = spawn(process.execPath, [server, "--port", "0", "--exit-with-stdin"], { stdio: ["pipe", "pipe", "inherit"] });
  spawned.push(child);
  await listening(child);
  child.stdin.end();
  assert.equal(await exited(child), 0);
});

// A stand-in for the app: writes its pid, then exits with the status read from stdin.
function fakeApp(dir) {
  const app = path.join(dir, "app.sh");
  fs.writeFileSync(app, `#!/usr/bin/env bash\necho $$ > "${dir}/app.pid"\nread -r status\nexit "\${status:-0}"\n`, { mode: 0o755 });
  return app;
}

async function runWrapper() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "run-"));
  const script = path.join(sourceRoot, "scripts", "run-with-backend.sh");
  const wrapper = spawn("bash", [script, fakeApp(dir), backendDir], { stdio: ["pipe", "pipe", "inherit"] });
  spawned.push(wrapper);
  const { pid: standinPid } = await listening(wrapper);
  const pidFile = path.join(dir, "app.pid");
  const end = Date.now() + 3000;
  while (!fs.existsSync(pidFile) || fs.readFileSync(pidFile, "utf8").trim() === "") {
    if (Date.now() > end) throw new Error("the app did not start");
    await new Promise((r) => setTimeout(r, 20));
  }
  const appPid = Number(fs.readFileSync(pidFile, "utf8"));
  assert.equal((await fetch("http://127.0.0.1:18080/api/v1/models")).status, 401, "stand-in serves while the app runs");
  return { wrapper, standinPid, appPid };
}

test("make run's wrapper stops the stand-in however the app or the wrapper ends", async () => {
  const endings = [
    ["the app exits with its own status", ({ wrapper }) => wrapper.stdin.write("3\n"), 3],
    ["the app is killed", ({ appPid }) => process.kill(appPid, "SIGKILL"), 137],
    ["the wrapper is interrupted and passes it on", ({ wrapper }) => wrapper.kill("SIGTERM"), 143],
    ["the wrapper is killed outright", ({ wrapper }) => wrapper.kill("SIGKILL"), "SIGKILL"],
  ];
  for (const [name, end, status] of endings) {
    const run = await runWrapper();
    end(run);
    assert.equal(await exited(run.wrapper), status, name);
    const ended = await gone(run.standinPid);
    for (const pid of [run.standinPid, run.appPid]) if (alive(pid)) process.kill(pid, "SIGKILL");
    assert.ok(ended, `stand-in outlived the run: ${name}`);
  }
});
