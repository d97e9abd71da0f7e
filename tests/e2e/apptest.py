"""Base class for end-to-end tests: one application instance (driven by WebKitWebDriver,
with a fresh HOME) per test class. The runner sets PELLARO_APP to the executable."""
import os
import shutil
import unittest

import webdriver


class AppTestCase(unittest.TestCase):
    app_args = ["--automation"]

    @classmethod
    def setUpClass(cls):
        app = os.environ.get("PELLARO_APP")
        if not app:
            raise unittest.SkipTest("PELLARO_APP is not set (run through tests/e2e/run)")
        cls.env, cls.root = webdriver.app_env()
        cls.driver = webdriver.Driver.start(env=cls.env)
        try:
            cls.session = cls.driver.session(app, cls.app_args)
            cls.session.wait_for_page()
        except Exception:
            cls.driver.stop()
            print(f"WebKitWebDriver log: {cls.driver.log_path}")
            raise

    @classmethod
    def tearDownClass(cls):
        cls.session.delete()
        cls.driver.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def labels_by_handle(self):
        """{handle: window label} for every window the driver can see."""
        current = self.session.window_handle()
        out = {}
        for handle in self.session.window_handles():
            self.session.switch_to(handle)
            out[handle] = self.session.execute("return window.__SHELL__ ? window.__SHELL__.label : null")
        self.session.switch_to(current)
        return out

    def switch_to_label(self, label):
        for handle, found in self.labels_by_handle().items():
            if found == label:
                self.session.switch_to(handle)
                return handle
        self.fail(f"no window labelled {label!r}")
