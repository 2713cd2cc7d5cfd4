"use strict";
// The page's build: cmake joins the scripts into one page; a view script left out of
// its list fails the build instead of a page that never shows the view.
const test = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");

const clientFolder = path.join(__dirname, "..", "..", "client");

function build(source) {
    const page = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "client-page-")), "index.html");
    const run = spawnSync("cmake", ["-DCLIENT_SOURCE_DIR=" + source, "-DPAGE=" + page, "-P", path.join(source, "BuildPage.cmake")],
                          { encoding: "utf8" });
    return { status: run.status, output: run.stdout + run.stderr, page };
}

test("the page is built from the listed scripts, and a view left out of the list fails the build", () => {
    const built = build(clientFolder);
    assert.equal(built.status, 0, built.output);
    const html = fs.readFileSync(built.page, "utf8");
    for (const view of fs.readdirSync(path.join(clientFolder, "views")))
        assert.ok(html.includes("// views/" + view + "\n"), view + " is in the page");

    const copy = fs.mkdtempSync(path.join(os.tmpdir(), "client-source-"));
    fs.cpSync(clientFolder, copy, { recursive: true });
    fs.writeFileSync(path.join(copy, "views", "forgotten.js"), "QuelvoDom.registerView({ name: 'forgotten' });\n");
    const failed = build(copy);
    assert.notEqual(failed.status, 0);
    assert.match(failed.output, /views\/forgotten\.js is not in the page's script list/);
    assert.equal(fs.existsSync(failed.page), false, "no page is written");
});
