// The journey through the real window, driven from inside the page the way a
// user's clicks would: every step waits for what the user would wait for,
// reports what the screen shows, and leaves a screenshot in the artifacts
// folder. Where the test itself must act (the Gemini request through the
// gateway), the probe reports and waits for the test's hand-over file.
#include "journey_scenario.hpp"

#include <filesystem>
#include <string>

namespace kelvara::probe {
namespace {

namespace fs = std::filesystem;

// Helpers every journey script starts with. A wait that runs out throws, so
// the step reports {"scriptError": ...} with what the page showed instead.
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
            await sleep(40);
        }
    };
    const text = (el) => (el ? el.textContent.trim() : null);
    const button = (label, within = document) =>
        Array.from(within.querySelectorAll('button')).find((b) => b.textContent.trim() === label);
    const card = (id) => document.querySelector(`article[data-agent="${id}"]`);
    const cardState = (id) => {
        const c = card(id);
        if (!c) return null;
        return { name: text(c.querySelector('.agent-name')), badge: text(c.querySelector('.badge')),
                 path: text(c.querySelector('.agent-path')), model: text(c.querySelector('.agent-model')) };
    };
    const shown = () => Array.from(document.querySelectorAll('article[data-agent]')).map((c) => c.dataset.agent);
    const lines = () => ({ notice: text(document.querySelector('[role=status]')),
                           error: text(document.querySelector('[role=alert]')) });
    const dialog = () => document.querySelector('.modal[role=dialog]');
    const modelBox = (id) => dialog().querySelector(`.model-option[data-model="${id}"] input`);
    const inView = (el) => {
        if (!el) return false;
        const r = el.getBoundingClientRect();
        return r.top >= 0 && r.bottom <= window.innerHeight && r.left >= 0 && r.right <= window.innerWidth;
    };
)JS";

const std::string kGate = R"JS(
    await until('the page', () => document.getElementById('root')?.childElementCount > 0);
    const gate = await until('the language gate', () => document.querySelector('.language-gate'));
    return JSON.stringify({
        heading: text(gate.querySelector('h1')),
        languages: Array.from(gate.querySelectorAll('.language-name')).map(text),
        preselected: text(gate.querySelector('.language-choice.active .language-name')),
        signInShown: !!document.querySelector('.sign-in'),
    });
)JS";

const std::string kChooseEnglish = R"JS(
    document.querySelector('.language-choice[lang="en"]').click();
    const screen = await until('the sign-in screen', () => document.querySelector('.sign-in'));
    await until('the sign-in button', () => button('Sign in with browser', screen));
    return JSON.stringify({
        gateShown: !!document.querySelector('.language-gate'),
        heading: text(screen.querySelector('h1')),
        steps: Array.from(screen.querySelectorAll('.steps li')).map(text),
        button: !!button('Sign in with browser', screen),
        fine: text(screen.querySelector('.fine')),
    });
)JS";

const std::string kSignIn = R"JS(
    button('Sign in with browser').click();
    const pill = await until('the balance', () => {
        const p = document.querySelector('.balance-pill');
        return p && text(p).includes('$') ? p : null;
    });
    return JSON.stringify({
        signInShown: !!document.querySelector('.sign-in'),
        balance: text(pill),
        email: text(document.querySelector('.topbar-email')),
        signOut: !!button('Sign out', document.querySelector('.topbar')),
    });
)JS";

const std::string kConnect = R"JS(
    await until('the three agents', () =>
        ['claude-code', 'codex', 'gemini-cli'].every((id) => cardState(id)));
    await until('the key line', () => !text(document.querySelector('.key-line')).includes('Reading'));
    await until('the end of the load', () => button('Configure all (3)') && !button('Configure all (3)').disabled);
    const everyTool = shown();
    const installed = everyTool.filter((id) => !card(id).classList.contains('missing'));
    const missing = everyTool.filter((id) => !installed.includes(id)).map((id) => cardState(id).badge);
    const listHeading = text(document.querySelector('.toolbar h3'));
    // The list narrowed to the installed tools, and back.
    document.querySelector('.toolbar button').click();
    await until('the installed tools only', () => shown().length === installed.length);
    const narrowed = { heading: text(document.querySelector('.toolbar h3')), shown: shown() };
    document.querySelector('.toolbar button').click();
    await until('every tool again', () => shown().length === everyTool.length);
    return JSON.stringify({
        heading: text(document.querySelector('.summary h2')),
        keyLine: text(document.querySelector('.key-line')),
        configureAll: text(button('Configure all (3)')),
        listHeading, narrowed, installed, everyTool: everyTool.length,
        missing: [...new Set(missing)],
        states: Object.fromEntries(installed.map((id) => [id, cardState(id)])),
    });
)JS";

// Opens an agent's dialog and ticks the models in order.
std::string pick_models(const std::string& agent, const Json& models) {
    return R"JS(
        const agent = )JS" +
           dump_compact(Json(agent)) + R"JS(;
        const models = )JS" +
           dump_compact(models) + R"JS(;
        // Scrolled to just as far as the card shows, as a user does for a
        // card below the fold.
        card(agent).scrollIntoView({ block: 'end' });
        button('Configure', card(agent)).click();
        await until('the dialog', () => dialog());
        await until('the model list', () => dialog().getAttribute('aria-busy') === 'false' &&
                                             dialog().querySelector('.model-option input:not(:disabled)'));
        const offered = Array.from(dialog().querySelectorAll('.model-option')).map((o) => o.dataset.model);
        const preselected = offered.filter((id) => modelBox(id).checked);
        // The ticks made exactly the wanted models, in order: first all off.
        for (const id of preselected) {
            modelBox(id).click();
            await until('the tick off ' + id, () => !modelBox(id).checked);
        }
        for (const id of models) {
            modelBox(id).click();
            await until('the tick on ' + id, () => modelBox(id).checked);
        }
        return JSON.stringify({
            agent: text(dialog().querySelector('.eyebrow')),
            heading: text(dialog().querySelector('h2')),
            offered,
            preselected,
            ticked: offered.filter((id) => modelBox(id).checked),
            defaultModel: text(dialog().querySelector('.model-default-badge')?.closest('.model-option')
                                   .querySelector('.model-option-title')),
        });
    )JS";
}

std::string confirm_dialog(const std::string& agent) {
    return R"JS(
        const agent = )JS" +
           dump_compact(Json(agent)) + R"JS(;
        button('Configure', dialog().querySelector('.modal-actions')).click();
        await until('the dialog to close', () => !dialog(), 30000);
        await until('the configured badge', () => cardState(agent).badge === 'ZAVO configured');
        // The confirmation is seen where the user is, without scrolling.
        const notice = await until('the notice', () => document.querySelector('[role=status]'));
        return JSON.stringify({ card: cardState(agent), ...lines(), noticeInView: inView(notice),
                                noticeOnCard: card(agent).contains(notice) });
    )JS";
}

// Settings after Gemini CLI started the gateway: the row shows it running.
const std::string kSettingsAfterGemini = R"JS(
    button('Settings', document.querySelector('.sidebar')).click();
    const row = await until('the gateway row', () => document.querySelector('.settings-row[data-row="proxy"]'));
    await until('the running gateway', () => text(row.querySelector('.badge')) === 'Running');
    return JSON.stringify({ badge: text(row.querySelector('.badge')), line: text(row.querySelector('.muted')) });
)JS";

const std::string kBackToConnect = R"JS(
    button('Connect', document.querySelector('.sidebar')).click();
    await until('the connect view', () => button('Configure all (3)'));
    return JSON.stringify({ top: window.scrollY });
)JS";

const std::string kConfigureAll = R"JS(
    button('Configure all (3)').click();
    await until('the end of configure all', () =>
        button('Configure all (3)') && !button('Configure all (3)').disabled &&
        (lines().notice || '').startsWith('Configured'), 30000);
    return JSON.stringify({
        states: Object.fromEntries(shown().map((id) => [id, cardState(id)])), ...lines() });
)JS";

const std::string kSignOut = R"JS(
    button('Sign out', document.querySelector('.topbar')).click();
    const screen = await until('the sign-in screen', () => document.querySelector('.sign-in'));
    return JSON.stringify({
        heading: text(screen.querySelector('h1')),
        button: !!button('Sign in with browser', screen),
        balanceShown: !!document.querySelector('.balance-pill'),
        agentsShown: shown().length,
    });
)JS";

void journey_step(Probe& probe, const std::string& name, const std::string& body) {
    page_step(probe, name, kPrelude + body);
}

void shot(Probe& probe, const std::string& file) {
    snapshot_step(probe, (fs::path(probe.options.artifacts) / file).string(), "snapshot:" + file);
}

// Reports that the test may act, then waits (60 s at most) for its
// hand-over file.
void handover_step(Probe& probe, const std::string& name) {
    fs::path file = fs::path(probe.options.handover) / name;
    auto handed_back = [file] {
        std::error_code ec;
        return fs::exists(file, ec);
    };
    action_step(probe, [name] { report(name, true); });
    until_step(probe, handed_back, 1200);
    action_step(probe, [handed_back] { report("handedBack", handed_back()); });
}

}  // namespace

void build_journey(Probe& probe) {
    journey_step(probe, "gate", kGate);
    shot(probe, "journey-01-language-gate.png");
    journey_step(probe, "signInScreen", kChooseEnglish);
    shot(probe, "journey-02-sign-in.png");
    journey_step(probe, "signedIn", kSignIn);
    shot(probe, "journey-03-signed-in.png");
    journey_step(probe, "connect", kConnect);
    shot(probe, "journey-04-connect.png");

    journey_step(probe, "claudeDialog",
                 pick_models("claude-code", Json::array({"claude-sonnet-4-5", "claude-opus-4-1"})));
    shot(probe, "journey-05-claude-code-dialog.png");
    journey_step(probe, "claudeConfigured", confirm_dialog("claude-code"));
    shot(probe, "journey-06-claude-code-configured.png");
    handover_step(probe, "claudeChecked");

    journey_step(probe, "geminiDialog", pick_models("gemini-cli", Json::array({"gemini-2.5-pro"})));
    journey_step(probe, "geminiConfigured", confirm_dialog("gemini-cli"));
    shot(probe, "journey-07-gemini-cli-configured.png");
    handover_step(probe, "geminiRequested");
    journey_step(probe, "settingsAfterGemini", kSettingsAfterGemini);
    shot(probe, "journey-08-settings-gateway-running.png");
    journey_step(probe, "backToConnect", kBackToConnect);

    journey_step(probe, "configureAll", kConfigureAll);
    shot(probe, "journey-09-configured-all.png");
    handover_step(probe, "allChecked");

    journey_step(probe, "signedOut", kSignOut);
    shot(probe, "journey-10-signed-out.png");
}

}  // namespace kelvara::probe
