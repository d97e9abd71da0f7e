"""Automatic checks of what a window shows, run inside its page through WebDriver: axe-core
(from node_modules, injected as script source) for colour contrast, names of buttons, links and
fields, and duplicate ids; and the tour's own checks in pagechecks.js (cut-off, covered or
overlapping text, missing glyphs, wrapped separators, native tooltips, endless animations
at rest). A finding is (rule, element, detail); the tour names the state."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
AXE = os.path.join(HERE, "..", "..", "node_modules", "axe-core", "axe.min.js")

AXE_RULES = [
    "color-contrast", "button-name", "link-name", "input-button-name", "label", "select-name",
    "aria-command-name", "aria-input-field-name", "aria-toggle-field-name", "aria-dialog-name",
    "duplicate-id", "duplicate-id-active", "duplicate-id-aria",
]

_sources = {}


def _source(path):
    if path not in _sources:
        with open(path, encoding="utf-8") as f:
            _sources[path] = f.read()
    return _sources[path]


def axe_findings(session):
    if not session.execute("return typeof window.axe === 'object'"):
        # axe.min.js ends by calling itself with `window`: run as a script body it installs window.axe
        session.execute(_source(AXE) + "\n;return typeof window.axe;")
    # A text of its background's own colour is "incomplete" for axe (it may be hidden on
    # purpose), but a visible label drawn that way is the worst contrast there is.
    result = session.execute_async(
        "const r = await window.axe.run(document, {runOnly: {type: 'rule', values: arguments[0]},"
        " resultTypes: ['violations', 'incomplete']});"
        "const equal = (n) => n.any.some(c => c.data && c.data.messageKey === 'equalRatio');"
        "const nodes = (v, keep) => v.nodes.filter(keep).map(n => ({rule: v.id, element: n.target.join(' '),"
        " html: n.html.slice(0, 120), detail: v.help + (n.any[0] && n.any[0].message ? ' (' + n.any[0].message + ')' : '')}));"
        "return r.violations.flatMap(v => nodes(v, () => true)).concat("
        " r.incomplete.filter(v => v.id === 'color-contrast').flatMap(v => nodes(v, equal)));",
        AXE_RULES, timeout=60)
    return [(f["rule"], f"{f['element']} {f['html']}", f["detail"]) for f in result]


def page_findings(session, idle=False):
    found = session.execute(_source(os.path.join(HERE, "pagechecks.js")), {"idle": idle})
    return [(f["rule"], f["element"], f["detail"]) for f in found]


def run(session, idle=False):
    """Every finding for the current window: axe's first, then the tour's own."""
    return axe_findings(session) + page_findings(session, idle)
