"""Reference search in the real application: a document written through the page's reference
store is indexed by the real grepai watcher (a child process of the shell) and found by a
search from the page; the health record reports the index; both windows share one watcher.
Without grepai on PATH the health says so and the request context still assembles."""
import os
import shutil
import time
import unittest

from apptest import AppTestCase

SCOPE = "local-user"
DOCUMENT = {
    "documentId": "e2e-plan",
    "userScopeId": SCOPE,
    "title": "Quarterly plan",
    "sourceType": "note",
    "rawFormat": "markdown",
    "content": "# Plan\n\nThe zebracorn launch moves to March.\n\n## Risks\n\nSuppliers may be late.",
    "isEnabled": True,
}

STORE = ("const api = window.__PELLARO_AUTOMATION__;"
         "if (!api) throw new Error('automation hooks missing (navigator.webdriver is not set)');"
         "const store = await api.resolveContextReferenceStore();"
         "if (!store) throw new Error('no reference store');")

ASSEMBLE = STORE + (
    "const request = api.buildAppCompletionRequest({systemPrompt: 'Be brief.', currentUserMessage: arguments[0],"
    " userScopeId: 'local-user', priorMessages: [{id: 'm1', role: 'user', content: 'hello', timestamp: 1}],"
    " conversationId: 'conv_e2e'});"
    "const context = await api.assembleRequestContext({...request, contextReferenceStore: store});"
    "const top = await api.buildTopLocalReferenceContextSuffix(store, 'local-user', arguments[0], 5);"
    "return {context, top};")


def grepai_bin_dir(app):
    return os.path.join(os.path.dirname(app), "bin")


def watchers_in(folder):
    """Pids of `grepai watch` processes working in `folder` (any owner window)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
            cwd = os.readlink(f"/proc/{pid}/cwd")
        except OSError:
            continue
        if len(argv) >= 2 and os.path.basename(argv[0]) == b"grepai" and argv[1] == b"watch" and cwd == folder:
            found.append(int(pid))
    return found


class ReferenceSearchTest(AppTestCase):
    """One app for the class; the tests build on each other and run in name order."""

    @classmethod
    def prepare_env(cls):
        tool = os.path.join(grepai_bin_dir(cls.app), "grepai")
        if not os.access(tool, os.X_OK):
            raise unittest.SkipTest(f"{tool} is not built")
        cls.env["PATH"] = grepai_bin_dir(cls.app) + os.pathsep + cls.env.get("PATH", "")

    def store_call(self, body, *args, timeout=30):
        self.wait_for_automation_hooks()
        return self.session.execute_async(STORE + body, *args, timeout=timeout)

    def references_dir(self):
        return self.session.invoke("get_references_dir")

    def test_1_a_stored_document_is_found_through_grepai(self):
        self.switch_to_label("main")
        self.store_call("await store.upsertDocument(arguments[0]);", DOCUMENT)
        path = os.path.join(self.references_dir(), "e2e-plan.md")
        with open(path, encoding="utf-8") as f:
            self.assertEqual(f.read(), DOCUMENT["content"])

        def found():
            hits = self.store_call("try { return await store.search('local-user', 'zebracorn', 5); }"
                                   " catch (e) { return null; }")
            return hits or None
        hits = self.session.wait_for(found, timeout=20, interval=0.3, what="a hit for zebracorn")
        self.assertEqual(hits[0]["documentId"], "e2e-plan")
        self.assertEqual(hits[0]["excerptId"], "e2e-plan-0")
        self.assertEqual(hits[0]["title"], "Quarterly plan")
        self.assertIn("zebracorn", hits[0]["content"])
        self.assertEqual(self.store_call("return await store.search('local-user', 'nonexistentword', 5);"), [])

    def test_2_health_reports_ready_with_the_last_index_time(self):
        self.switch_to_label("main")

        def ready():
            health = self.store_call("return await store.getReferenceHealth('local-user');")
            return health if health["status"] == "ready" else None
        health = self.session.wait_for(ready, timeout=20, interval=0.5, what="a ready reference health")
        self.assertIsInstance(health["lastIndexedAt"], (int, float))
        self.assertTrue(health["watcherRunning"])
        self.assertIn("e2e-plan.md", [f["fileName"] for f in health["materializedFiles"]])
        self.assertEqual(health["syncStats"]["enabledDocuments"], 1)
        self.assertFalse(health["syncStats"]["indexStale"])

    def test_3_the_two_windows_share_one_watcher(self):
        self.switch_to_label("dashboard")
        health = self.store_call("return await store.getReferenceHealth();")
        self.assertTrue(health["watcherRunning"])
        hits = self.store_call("return await store.search('local-user', 'suppliers', 5);")
        self.assertEqual([h["documentId"] for h in hits], ["e2e-plan"])
        self.assertEqual(len(watchers_in(self.references_dir())), 1)
        # one window runs it, the other knows it does (no refused second watcher)
        logs = {}
        for label in ("main", "dashboard"):
            self.switch_to_label(label)
            logs[label] = [line["message"] for line in
                           self.store_call("return (await store.getReferenceHealth()).watcherLogs;")]
        elsewhere = [label for label, lines in logs.items() if any("runs in another window" in m for m in lines)]
        self.assertEqual(len(elsewhere), 1, logs)
        self.assertFalse([m for lines in logs.values() for m in lines if "already running" in m], logs)
        self.switch_to_label("dashboard")

        # a change made in the dashboard reaches the index of the bar's watcher
        self.store_call("await store.upsertDocument({...arguments[0], content: 'Now about quokkas.'});", DOCUMENT)
        self.switch_to_label("main")
        self.session.wait_for(
            lambda: self.store_call("return (await store.search('local-user', 'quokkas', 5)).length;"),
            timeout=20, interval=0.3, what="the changed document in the index")
        self.assertEqual(len(watchers_in(self.references_dir())), 1)

    def test_4_saved_documents_are_in_the_next_question_s_context_at_once(self):
        # Saved where the user saves them (the dashboard, two notes in a row), asked where the
        # user asks (the bar).
        notes = [("e2e-travel", "Travel notes", "The okapi workshop is in Lisbon.", "Where is the okapi workshop?",
                  "Lisbon"),
                 ("e2e-budget", "Budget", "The narwhal budget is 40 thousand.", "What is the narwhal budget?",
                  "40 thousand")]
        for document_id, title, text, question, answer in notes:
            self.switch_to_label("dashboard")
            saved = {**DOCUMENT, "documentId": document_id, "title": title, "content": f"# {title}\n\n{text}"}
            self.store_call("await store.upsertDocument(arguments[0]);", saved)
            started = time.monotonic()
            self.switch_to_label("main")

            def in_context():
                result = self.session.execute_async(ASSEMBLE, question, timeout=30)
                return result if answer in (result["top"] or "") else None
            self.session.wait_for(in_context, timeout=20, interval=0.1, what=f"{title} in the context")
            took = time.monotonic() - started
            print(f"{title}: in a question's context after {took:.2f} s")
            # The watcher indexes it within a second; the bound is generous for a loaded machine.
            self.assertLess(took, 5.0)
        for label in ("dashboard", "main"):
            self.switch_to_label(label)
            health = self.store_call("return await store.getReferenceHealth('local-user');")
            self.assertEqual(health["status"], "ready", (label, health))
            self.assertTrue(health["watcherRunning"], (label, health))
            self.assertFalse(health["syncStats"]["indexStale"], (label, health))
        self.assertEqual(len(watchers_in(self.references_dir())), 1)


class MissingGrepaiTest(AppTestCase):
    """grepai is not on PATH: the health says so and answers still get their context."""

    @classmethod
    def prepare_env(cls):
        ours = grepai_bin_dir(cls.app)
        kept = [d for d in cls.env.get("PATH", "").split(os.pathsep)
                if d and os.path.abspath(d) != os.path.abspath(ours) and not os.access(os.path.join(d, "grepai"), os.X_OK)]
        cls.env["PATH"] = os.pathsep.join(kept)
        if shutil.which("grepai", path=cls.env["PATH"]):
            raise unittest.SkipTest("a grepai is still on PATH")

    def test_health_is_missing_binary_and_the_context_still_assembles(self):
        self.switch_to_label("main")
        self.wait_for_automation_hooks()
        health = self.session.execute_async(STORE + "return await store.getReferenceHealth('local-user');")
        self.assertEqual(health["status"], "missing_binary")
        self.assertFalse(health["watcherRunning"])
        result = self.session.execute_async(ASSEMBLE, "What is the plan?")
        self.assertEqual(result["context"]["currentUserMessage"], "What is the plan?")
        self.assertEqual([e["content"] for e in result["context"]["recentContinuity"]], ["hello"])
        self.assertEqual(result["context"]["uploadedContextExcerpts"], [])
        self.assertEqual(result["top"], "")


if __name__ == "__main__":
    unittest.main()
