"""Signing in with the hosted service (the fake backend on 127.0.0.1:8787) and keeping the
session in the system secret store: the bar, the dashboard and a restarted app all see it,
and local storage never holds the refresh token. Signing out ends it everywhere, even when
the hosted service cannot be told."""
import json
import time
import unittest

from apptest import ELEMENT_KEY, AccountTestCase
from fixtures import save_screen

EMAIL = "ada@example.test"
PASSWORD = "correct horse 42"
NAME = "Ada Tester"
SESSION_KEY = "pellaro.desktop.auth"

BAR_SIGNED_IN = ".pellaro-overlay-bar"
DASHBOARD_SIGNED_IN = ".pellaro-dashboard"


class SignInTest(AccountTestCase):
    """One app (and HOME) for the class; the tests build on each other and run in name order."""
    email, password, user_name = EMAIL, PASSWORD, NAME

    def stored_session(self):
        raw = self.session.invoke("plugin:keychain|get_item", {"key": SESSION_KEY})
        return None if raw is None else json.loads(raw)

    def local_storage(self):
        return self.session.execute(
            "const out = {}; for (let i = 0; i < localStorage.length; i++) {"
            " const k = localStorage.key(i); out[k] = localStorage.getItem(k); } return out;")

    def assert_no_token_in_local_storage(self, stored):
        for label in ("main", "dashboard"):
            self.switch_to_label(label)
            entries = self.local_storage()
            self.assertNotIn(SESSION_KEY, entries, label)
            for key, value in entries.items():
                for name in ("refresh_token", "access_token"):
                    self.assertNotIn(stored[name], f"{key}={value}", f"{name} in local storage of {label}: {key}")

    def password_grants(self):
        return [r for r in self.backend.log()
                if r["path"] == "/auth/v1/token" and "password" in json.dumps(r.get("body", ""))]

    def token_requests(self):
        """Password and refresh grants alike: each one is a sign-in or a renewed session."""
        return [r for r in self.backend.log() if r["path"] == "/auth/v1/token"]

    def click_button(self, selector, label):
        """Clicks, as the pointer does, the enabled button matching `selector` whose text is `label`."""
        element = self.session.wait_for(lambda: self.session.execute(
            "return [...document.querySelectorAll(arguments[0])]"
            ".find(b => b.textContent.trim() === arguments[1] && !b.disabled) || null", selector, label),
            what=f"an enabled {label!r} button")
        self.session._call("POST", f"/element/{element[ELEMENT_KEY]}/click", {})

    def shot(self, scene):
        """The current window's view once it has painted what the checks just saw."""
        time.sleep(0.8)
        self.save_view(scene)

    def assert_sign_in_page(self, label):
        self.switch_to_label(label)
        self.wait_for_path("/auth")
        self.wait_for_css("input[type=password]")
        self.assertFalse(self.session.execute(
            "return !!document.querySelector(arguments[0])", f"{BAR_SIGNED_IN}, {DASHBOARD_SIGNED_IN}"), label)

    def fill_sign_in(self, email, password):
        self.switch_to_label("main")
        self.wait_for_path("/auth")
        # The path is already /auth while the page is still drawing the form.
        self.wait_for_css("input[type=password]")
        for selector in ("input[type=email]", "input[type=password]"):
            self.session.execute("document.querySelector(arguments[0]).select()", selector)
        self.type_into("input[type=email]", email)
        self.type_into("input[type=password]", password)
        self.click("button[type=submit]")

    def test_1_wrong_password_stays_on_the_sign_in_page(self):
        self.fill_sign_in(EMAIL, "not the password")
        alert = self.session.wait_for(lambda: self.session.execute(
            "const a = document.querySelector('[role=alert]'); return a && a.textContent"), what="an error")
        self.assertIn("Invalid email or password", alert)
        self.assertEqual(self.path(), "/auth")
        self.assertIsNone(self.stored_session())
        self.shot("signin-wrong-password")

        # the refusal belongs to the sign-in form: the create-account form starts clean
        self.click_button("[role=tab]", "Create Account")
        self.wait_for_css("#pellaro-confirm-password")
        self.assertFalse(self.session.execute("return !!document.querySelector('[role=alert]')"))
        self.assertEqual(self.session.execute("return document.querySelector('h1').textContent"), "Create account")
        self.shot("signin-create-account")
        self.click_button("[role=tab]", "Sign In")
        self.wait_for_css("input[type=email]")

    def test_2_sign_in_reaches_the_bar_and_the_dashboard(self):
        self.fill_sign_in(EMAIL, PASSWORD)
        self.wait_for_path("/")
        self.wait_for_css(BAR_SIGNED_IN)
        stored = self.stored_session()
        self.assertEqual(stored["user"]["email"], EMAIL)
        self.assertTrue(stored["refresh_token"])

        # the dashboard was waiting on /auth; it reads the new session from the secret store
        self.switch_to_label("dashboard")
        self.wait_for_path("/conversations")
        self.wait_for_css(DASHBOARD_SIGNED_IN)
        self.assertFalse(self.session.execute("return !!document.querySelector('input[type=password]')"))
        self.assert_no_token_in_local_storage(stored)

    def test_3_a_restarted_app_is_still_signed_in(self):
        self.switch_to_label("main")
        before = self.stored_session()
        grants = len(self.password_grants())
        self.assertGreaterEqual(grants, 1)  # the sign-ins so far are in the backend's log
        self.restart_app()
        self.switch_to_label("main")
        # "/" is also where the bar waits while the session loads: wait for the signed-in bar
        self.wait_for_css(BAR_SIGNED_IN)
        self.assertEqual(self.path(), "/")
        self.switch_to_label("dashboard")
        self.wait_for_css(DASHBOARD_SIGNED_IN)
        self.assertEqual(self.path(), "/conversations")
        self.assertEqual(len(self.password_grants()), grants, "the restarted app signed in again")
        after = self.stored_session()
        self.assertEqual(after["user"]["id"], before["user"]["id"])
        self.assert_no_token_in_local_storage(after)

    def test_4_sign_out_ends_the_session_everywhere_when_the_hosted_logout_fails(self):
        self.switch_to_label("main")
        self.wait_for_css(BAR_SIGNED_IN)
        before = self.stored_session()
        self.script("auth-logout", {"status": 500, "body": {"code": 500, "msg": "Internal Server Error"}})
        logouts = len(self.requests_to("auth-logout"))

        self.click("button[aria-label='Open Dashboard']")
        self.switch_to_label("dashboard")
        self.wait_for_css(DASHBOARD_SIGNED_IN)
        self.click_button(".pellaro-sidebar .pellaro-nav-sub", "Account")
        self.wait_for_path("/settings/account")
        self.click_button(".pellaro-dashboard button", "Sign Out")

        self.assert_sign_in_page("dashboard")
        self.assert_sign_in_page("main")  # the bar hears of it through the secret store's signal
        save_screen("signed-out")
        self.session.wait_for(lambda: self.stored_session() is None, what="the stored session removed")
        # the service was asked to revoke the session (and answered 500)
        attempts = self.session.wait_for(lambda: self.requests_to("auth-logout")[logouts:],
                                         what="the logout request")
        self.assertEqual(len(attempts), 1)
        self.assertEqual(attempts[0]["headers"].get("authorization"), f"Bearer {before['access_token']}")

        # the refused logout left the tokens live on the service: the app must not use them again
        grants = len(self.token_requests())
        self.restart_app()
        self.assert_sign_in_page("main")
        self.assert_sign_in_page("dashboard")
        self.assertIsNone(self.stored_session())
        self.assertEqual(len(self.token_requests()), grants, "the restarted app signed in again")

    def test_5_a_session_refused_after_a_restart_asks_to_sign_in_as_a_notice(self):
        self.fill_sign_in(EMAIL, PASSWORD)
        self.wait_for_css(BAR_SIGNED_IN)
        token = self.stored_session()["access_token"]
        # the backend ends every session of the user (as after a sign-out elsewhere)
        status, _ = self.backend.request("POST", "/auth/v1/logout", headers={"Authorization": f"Bearer {token}"})
        self.assertEqual(status, 204)
        self.restart_app()
        self.assert_sign_in_page("main")
        notice = self.session.wait_for(lambda: self.session.execute(
            "const n = document.querySelector('[role=status]'); return n && n.textContent"), what="the notice")
        self.assertEqual(notice, "Please sign in to continue.")
        self.assertFalse(self.session.execute("return !!document.querySelector('[role=alert]')"))
        self.shot("signin-session-ended")
        self.assert_sign_in_page("dashboard")
        self.shot("signin-session-ended-dashboard")


if __name__ == "__main__":
    unittest.main()
