// Scenarios of kelvara-shell-probe that span a restart: a canvas edit made
// just before quitting and keys typed right before it, read back by the next
// run, and the screen a start shows first, for many starts in a row.
#include "restart_scenarios.hpp"

#include <string>

// Last: Xlib defines macros (Status, ...) that clash with our names.
#include <gdk/gdkx.h>

namespace kelvara::probe {
namespace {

// Helpers every script here starts with. A wait that runs out throws, so the
// step reports {"scriptError": ...} with what the page showed instead.
const std::string kPrelude = R"JS(
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const until = async (what, test, ms = 20000) => {
        const end = Date.now() + ms;
        for (;;) {
            const value = test();
            if (value) return value;
            if (Date.now() > end) {
                throw new Error('timed out waiting for ' + what + '; the page shows: ' +
                                document.body.innerText.slice(0, 600));
            }
            await sleep(20);
        }
    };
    const button = (label, within = document) =>
        Array.from(within.querySelectorAll('button')).find((b) => b.textContent.trim() === label);
    // Types into a field the way a keyboard does, so that the page's own
    // change handlers see it.
    const type = (field, value) => {
        const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype
                                                           : HTMLInputElement.prototype;
        Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, value);
        field.dispatchEvent(new Event('input', { bubbles: true }));
    };
    const nodeIds = () => Array.from(document.querySelectorAll('.react-flow__node'))
        .map((n) => n.dataset.id);
    const prompts = () => Array.from(document.querySelectorAll('.react-flow__node textarea'))
        .map((t) => t.value);
    const openCanvasList = async () => {
        await until('the signed-in shell', () => button('Canvas', document.querySelector('.sidebar') ?? document));
        button('Canvas', document.querySelector('.sidebar')).click();
        await until('the canvas list', () => document.querySelector('.canvas-home') &&
                                             button('New canvas') && !button('New canvas').disabled);
    };
)JS";

std::string script(const std::string& body) {
    return kPrelude + body;
}

// The first screen of a start, decided by what the page read from storage at
// start-up; with --value, the gate's choice of that language.
std::string first_screen(const std::string& choose) {
    return script(R"JS(
        const choose = )JS" +
                  dump_compact(Json(choose)) + R"JS(;
        // The gate is chosen at the first render, from what start-up read.
        await until('the page', () => document.getElementById('root')?.childElementCount > 0, 30000);
        const screen = document.querySelector('.language-gate') ? 'gate' : 'app';
        const stored = localStorage.getItem('zavo.desktop.locale');
        if (screen === 'gate' && choose) {
            document.querySelector(`.language-choice[lang="${choose}"]`).click();
            await until('the gate to go', () => !document.querySelector('.language-gate'));
        }
        return JSON.stringify({ screen, stored, lang: document.documentElement.lang });
    )JS");
}

// A new canvas gets a new name and an added node, whose id is kept for the
// prompt typed last.
const std::string kEditCanvas = R"JS(
    await openCanvasList();
    button('New canvas').click();
    // The editor with the studio's models loaded.
    await until('the editor', () => button('Add image node'));
    await sleep(300);
    const before = nodeIds();
    button('Add image node').click();
    const added = await until('the added node', () => nodeIds().find((id) => !before.includes(id)));
    await until('its prompt', () => document.querySelector(`.react-flow__node[data-id="${added}"] textarea`));
    type(document.querySelector('.canvas-title-input'), 'Kept on quit');
    window.__addedNode = added;
    return JSON.stringify({ added: nodeIds().length === before.length + 1, nodes: nodeIds().length });
)JS";

// Puts the keyboard focus into the prompt of another node, added for it.
const std::string kFocusOtherPrompt = R"JS(
    const before = nodeIds();
    button('Add image node').click();
    const other = await until('the other node', () => nodeIds().find((id) => !before.includes(id)));
    const field = await until('its prompt',
        () => document.querySelector(`.react-flow__node[data-id="${other}"] textarea`));
    // The canvas settles on the new node first, which may take the focus.
    await sleep(500);
    await until('the focus', () => {
        if (document.activeElement !== field) field.focus();
        return document.activeElement === field;
    }, 5000).catch(() => null);
    return JSON.stringify({ focused: document.activeElement === field, value: field.value,
                            nodes: nodeIds().length });
)JS";

// Types the prompt into the added node: run without waiting for it, so that
// the quit can follow within the autosave's quiet time.
std::string type_prompt(const std::string& prompt) {
    return kPrelude + R"JS(
        type(document.querySelector(`.react-flow__node[data-id="${window.__addedNode}"] textarea`),
             )JS" +
           dump_compact(Json(prompt)) + R"JS();
    )JS";
}

const std::string kReadCanvas = R"JS(
    await openCanvasList();
    await until('the saved canvas', () => button('Open'));
    const names = Array.from(document.querySelectorAll('input.canvas-project-name')).map((i) => i.value);
    const counts = Array.from(document.querySelectorAll('.canvas-project .fine'))
        .map((f) => f.textContent.split('·').pop().trim());
    button('Open').click();
    await until('the editor', () => document.querySelector('.canvas-title-input'));
    await until('the nodes', () => nodeIds().length > 0, 5000).catch(() => null);
    return JSON.stringify({ names, counts, nodes: nodeIds().length, prompts: prompts() });
)JS";

}  // namespace

void build_language(Probe& probe) {
    page_step(probe, "screen", first_screen(probe.options.value));
}

void build_canvas_edit(Probe& probe) {
    page_step(probe, "screen", first_screen("en"));
    page_step(probe, "edited", script(kEditCanvas));
    page_step(probe, "focused", script(kFocusOtherPrompt));
    // The page handles the prompt's input 0.1 s before the quit, well within
    // the autosave's quiet time.
    action_step(probe, [&probe] {
        std::string typing = "(async () => {" + type_prompt(probe.options.value) + "})()";
        webkit_web_view_evaluate_javascript(probe.view, typing.c_str(), -1, nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    });
    wait_step(probe, 100);
    // Then real keys from the X server into the focused prompt, with the quit
    // right after the last one: the window does not serve its events while
    // they are typed, so that all of them are still on their way when the
    // quit is asked for.
    if (!probe.options.keys.empty()) {
        action_step(probe, [&probe] {
            gtk_widget_grab_focus(GTK_WIDGET(probe.view));
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(probe.window));
            std::string id = std::to_string(gdk_x11_window_get_xid(gdk));
            gchar* argv[] = {g_strdup("xdotool"),
                             g_strdup("windowfocus"),
                             g_strdup("--sync"),
                             g_strdup(id.c_str()),
                             g_strdup("type"),
                             g_strdup("--delay"),
                             g_strdup("3"),
                             g_strdup(probe.options.keys.c_str()),
                             nullptr};
            gint status = -1;
            g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                         nullptr, &status, nullptr);
            for (gchar* arg : argv) g_free(arg);
            report("typed", Json{{"xdotool", status}});
        });
    }
}

void build_canvas_read(Probe& probe) {
    page_step(probe, "screen", first_screen(""));
    page_step(probe, "canvas", script(kReadCanvas));
}

}  // namespace kelvara::probe
