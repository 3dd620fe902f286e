#!/usr/bin/python3
"""The real main window as a screen reader sees it, driven by the keyboard alone.

Run inside a private D-Bus session and a virtual X server (CTest does:
dbus-run-session -- xvfb-run -a python3 atspi_journey.py --driver PATH). It
starts openbox (a window must be active for the keyboard to reach it) and the
test driver, which runs the product's start-up with the fixture webcam against
the reference server on 127.0.0.1. Through the accessibility bus (AT-SPI) it
checks each screen: every focusable control that shows has a name, roles and
states are the expected ones. Keys go in with xdotool only: sign in, start an
exam, consent, confirm, presence check, answer every question, review, finish,
close the end page; it reads back from the server the submission that was
stored, then opens the history and signs out, which closes the client. Every wait polls with a deadline; the whole run has one too.
"""

import argparse
import json
import os
import select
import signal
import subprocess
import sys
import time
import urllib.request

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402
import pyatspi  # noqa: E402

APP_NAME = "Veltra Exam Client"
DEMO_EMAIL = "candidat@veltra.example"
DEMO_PASSWORD = "Veltra-Demo-2026"
EXAM_TITLE = "Sécurité des systèmes"

# Roles a keyboard user operates; each must carry a name when it shows.
INTERACTIVE = {
    pyatspi.ROLE_PUSH_BUTTON,
    pyatspi.ROLE_TOGGLE_BUTTON,
    pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_RADIO_BUTTON,
    pyatspi.ROLE_TEXT,
    pyatspi.ROLE_ENTRY,
    pyatspi.ROLE_PASSWORD_TEXT,
    pyatspi.ROLE_COMBO_BOX,
    pyatspi.ROLE_PAGE_TAB,
    pyatspi.ROLE_LINK,
    pyatspi.ROLE_SPIN_BUTTON,
    pyatspi.ROLE_SLIDER,
}


class Failure(Exception):
    pass


class Journey:
    def __init__(self, args):
        self.args = args
        self.deadline = time.monotonic() + args.timeout
        self.findings = []
        self.children = []
        self.app = None
        self.server = None
        self.driver = None
        self.screens = []
        self.results_before = set()

    # ---- processes -------------------------------------------------------

    def remaining(self):
        left = self.deadline - time.monotonic()
        if left <= 0:
            raise Failure("the whole run took longer than %d s" % self.args.timeout)
        return left

    def start(self):
        wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.children.append(wm)
        self.wait_for(lambda: self.wm_running(), 20, "openbox to manage the screen")
        env = dict(os.environ)
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env["QT_ACCESSIBILITY"] = "1"
        env["QT_QPA_PLATFORM"] = "xcb"
        self.driver = subprocess.Popen(
            [self.args.driver], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env
        )
        self.children.append(self.driver)
        ready, _, _ = select.select([self.driver.stdout], [], [], min(30, self.remaining()))
        line = self.driver.stdout.readline().decode() if ready else ""
        if not line.startswith("server "):
            raise Failure("the driver did not announce its server: %r" % line)
        self.server = line.split()[1].rstrip("/")
        if not self.server.startswith("http://127.0.0.1:"):
            raise Failure("the server is not on loopback: %s" % self.server)

    def wm_running(self):
        out = subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True, timeout=5
        ).stdout
        return "window id" in out

    def x_active_window(self):
        out = subprocess.run(["xdotool", "getactivewindow", "getwindowname", "getwindowfocus", "getwindowname"],
                             capture_output=True, text=True, timeout=5)
        return (out.stdout.strip() or out.stderr.strip() or "none").replace("\n", " / input focus: ")

    def stop(self):
        if self.driver and self.driver.poll() is None:
            try:
                self.driver.stdin.close()
                self.driver.wait(timeout=15)
            except Exception:
                pass
        for child in reversed(self.children):
            if child.poll() is None:
                child.send_signal(signal.SIGTERM)
                try:
                    child.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    child.kill()

    # ---- the bus -----------------------------------------------------------

    def wait_for(self, probe, seconds, what, step=0.2):
        end = time.monotonic() + min(seconds, self.remaining())
        last_error = None
        while time.monotonic() < end:
            if self.driver is not None and self.driver.poll() is not None:
                raise Failure("the client ended (code %s) while waiting for %s" % (self.driver.returncode, what))
            try:
                value = probe()
                if value:
                    return value
            except Exception as error:  # the tree changes under our feet
                last_error = error
            time.sleep(step)
        raise Failure("timed out waiting for %s%s" % (what, " (%s)" % last_error if last_error else ""))

    def find_app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == APP_NAME:
                # States and names change with every screen: read them afresh.
                Atspi.Accessible.set_cache_mask(app, Atspi.Cache.NONE)
                return app
        return None

    def walk(self, node=None, depth=0, showing_only=True):
        node = node or self.app
        if node is None:
            return
        try:
            states = node.getState()
        except Exception:
            return
        if showing_only and depth > 0 and not states.contains(pyatspi.STATE_SHOWING):
            return
        yield node, states, depth
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                yield from self.walk(child, depth + 1, showing_only)

    def active_window(self):
        for i in range(self.app.childCount):
            window = self.app.getChildAtIndex(i)
            if window is not None and window.getState().contains(pyatspi.STATE_ACTIVE):
                return window
        return None

    def focused(self):
        window = self.active_window()
        if window is None:
            return None
        for node, states, _ in self.walk(window):
            if states.contains(pyatspi.STATE_FOCUSED):
                return node
        return None

    def find(self, role=None, name=None, prefix=None, root=None):
        for node, _, _ in self.walk(root or self.app):
            if role is not None and node.getRole() != role:
                continue
            if name is not None and node.name != name:
                continue
            if prefix is not None and not node.name.startswith(prefix):
                continue
            return node
        return None

    def dump(self, root=None):
        for node, states, depth in self.walk(root or self.app):
            flags = [
                s
                for s, st in (
                    ("focusable", pyatspi.STATE_FOCUSABLE),
                    ("focused", pyatspi.STATE_FOCUSED),
                    ("sensitive", pyatspi.STATE_SENSITIVE),
                    ("checkable", pyatspi.STATE_CHECKABLE),
                    ("checked", pyatspi.STATE_CHECKED),
                    ("modal", pyatspi.STATE_MODAL),
                    ("active", pyatspi.STATE_ACTIVE),
                    ("selected", pyatspi.STATE_SELECTED),
                )
                if states.contains(st)
            ]
            print("%s%s %r %r [%s]" % ("  " * depth, node.getRoleName(), node.name, node.description, ",".join(flags)))
        sys.stdout.flush()

    # ---- checks --------------------------------------------------------------

    def check_screen(self, label, root):
        """Every focusable control that shows has a name; returns the nodes seen."""
        seen = 0
        for node, states, _ in self.walk(root):
            seen += 1
            role = node.getRole()
            interactive = role in INTERACTIVE or states.contains(pyatspi.STATE_FOCUSABLE)
            if interactive and states.contains(pyatspi.STATE_FOCUSABLE) and not node.name.strip():
                self.findings.append("%s: a focusable %s has no name" % (label, node.getRoleName()))
            if role == pyatspi.ROLE_TABLE_COLUMN_HEADER and "\n" in node.name:
                self.findings.append("%s: the column header %r is read in pieces" % (label, node.name))
        self.screens.append((label, seen))
        if self.args.verbose:
            print("--- %s" % label)
            self.dump(root)

    def expect(self, condition, message):
        if not condition:
            self.findings.append(message)

    # ---- keyboard --------------------------------------------------------------

    def key(self, *keys):
        subprocess.run(["xdotool", "key", "--clearmodifiers", "--delay", "60", *keys], check=True, timeout=10)

    def type_text(self, text):
        subprocess.run(["xdotool", "type", "--clearmodifiers", "--delay", "40", text], check=True, timeout=30)

    def focus_is(self, predicate, seconds=5):
        """Waits a little for the focus to settle on a node the predicate accepts."""
        try:
            return self.wait_for(lambda: self.match_focus(predicate), seconds, "the focus", step=0.1)
        except Failure:
            return None

    def match_focus(self, predicate):
        node = self.focused()
        return node if node is not None and predicate(node) else None

    def tab_to(self, predicate, what, presses=40, key="Tab"):
        """Tab (or another key) until the focus is on what the predicate accepts."""
        node = self.match_focus(predicate)
        for _ in range(presses):
            if node is not None:
                return node
            self.key(key)
            node = self.focus_is(predicate, seconds=1.5)
        if node is None:
            current = self.focused()
            raise Failure(
                "%s cannot be reached with %s (the focus stays on %s)"
                % (what, key, "%s %r" % (current.getRoleName(), current.name) if current else "nothing")
            )
        return node

    # ---- server -----------------------------------------------------------------

    def test_get(self, what):
        request = urllib.request.Request(
            "%s/__test/%s" % (self.server, what), headers={"Content-Type": "application/json"}
        )
        with urllib.request.urlopen(request, timeout=10) as reply:
            return json.loads(reply.read().decode())

    # ---- the journey ------------------------------------------------------------

    def run(self):
        self.start()
        self.app = self.wait_for(self.find_app, 60, "the client on the accessibility bus", step=0.5)
        if self.args.dump_only:
            time.sleep(5)
            self.dump()
            return
        self.results_before = {r.get("id") for r in self.demo_results()}
        self.sign_in()
        self.dashboard()
        self.consent()
        self.confirm_start()
        self.presence()
        given = self.answer_questions()
        self.review_and_finish()
        self.end_page()
        self.check_stored(given)
        self.history()
        self.logout()

    def sign_in(self):
        self.wait_for(
            lambda: self.find(pyatspi.ROLE_TEXT, "Adresse e-mail") or self.find(pyatspi.ROLE_ENTRY, "Adresse e-mail"),
            30,
            "the login dialog's e-mail field",
        )
        window = self.wait_for(self.active_window, 20, "an active window")
        self.check_screen("login", window)
        self.expect(
            self.find(pyatspi.ROLE_PASSWORD_TEXT, "Mot de passe") is not None,
            "login: no password field named \"Mot de passe\"",
        )
        self.tab_to(lambda n: n.name == "Adresse e-mail", "the e-mail field")
        self.type_text(DEMO_EMAIL)
        self.tab_to(lambda n: n.name == "Mot de passe", "the password field")
        self.type_text(DEMO_PASSWORD)
        self.key("Return")

    def dashboard(self):
        start_name = "Commencer l'examen " + EXAM_TITLE
        self.wait_for(
            lambda: self.find(pyatspi.ROLE_PUSH_BUTTON, start_name), 60, "the dashboard's card for " + EXAM_TITLE
        )
        first = self.focus_is(lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON, seconds=10)
        self.expect(first is not None, "dashboard: nothing has the focus after sign-in")
        self.check_screen("dashboard", self.active_window())
        self.tab_to(lambda n: n.name == start_name, "the start button of " + EXAM_TITLE)
        self.key("space")

    def modal_dialog(self, label, what):
        dialog = self.wait_for(
            lambda: self.find_dialog(what), 30, "the %s dialog" % label
        )
        states = dialog.getState()
        self.expect(states.contains(pyatspi.STATE_MODAL), "%s: the dialog is not modal" % label)
        self.expect(bool(dialog.name.strip()), "%s: the dialog has no name" % label)
        self.check_screen(label, dialog)
        return dialog

    def find_dialog(self, predicate):
        window = self.active_window()
        if window is not None and window.getRole() == pyatspi.ROLE_DIALOG and predicate(window):
            return window
        return None

    def consent(self):
        dialog = self.modal_dialog("consent", lambda w: self.find(pyatspi.ROLE_CHECK_BOX, root=w) is not None)
        boxes = [n for n, _, _ in self.walk(dialog) if n.getRole() == pyatspi.ROLE_CHECK_BOX]
        self.expect(len(boxes) == 2, "consent: %d check boxes instead of 2" % len(boxes))
        for box in boxes:
            name = box.name
            self.tab_to(lambda n, name=name: n.name == name and n.getRole() == pyatspi.ROLE_CHECK_BOX, name)
            self.key("space")
            self.wait_for(lambda box=box: box.getState().contains(pyatspi.STATE_CHECKED), 5, name + " checked")
        accept = self.confirm_button(dialog)
        self.wait_for(lambda: self.find(pyatspi.ROLE_PUSH_BUTTON, accept, root=dialog).getState().contains(
            pyatspi.STATE_SENSITIVE), 5, accept + " enabled once both boxes are ticked")
        self.tab_to(lambda n: n.name == accept, "the consent's " + accept)
        self.key("space")

    def confirm_start(self):
        dialog = self.modal_dialog(
            "start confirmation",
            lambda w: self.find(pyatspi.ROLE_CHECK_BOX, root=w) is None and self.find(pyatspi.ROLE_PUSH_BUTTON, root=w),
        )
        confirm = self.confirm_button(dialog)
        self.tab_to(lambda n: n.name == confirm, "the confirmation's " + confirm)
        self.key("space")

    def confirm_button(self, dialog):
        names = [n.name for n, _, _ in self.walk(dialog) if n.getRole() == pyatspi.ROLE_PUSH_BUTTON]
        # The dialog's own buttons: the last one confirms, the others cancel.
        if not names:
            raise Failure("a confirmation without buttons")
        return names[-1]

    def presence(self):
        cont = self.wait_for(
            lambda: self.find(pyatspi.ROLE_PUSH_BUTTON, "Continuer"), 60, "the presence check's Continuer button"
        )
        self.check_screen("presence", self.active_window())
        self.wait_for(lambda: cont.getState().contains(pyatspi.STATE_SENSITIVE), 90, "the presence check to pass")
        self.check_screen("presence passed", self.active_window())
        self.expect(self.focus_is(lambda n: n.name == "Continuer", 5) is not None,
                    "presence: Continuer does not take the focus once the check passed")
        self.tab_to(lambda n: n.name == "Continuer", "Continuer")
        self.key("space")

    def answer_questions(self):
        given = {}
        self.wait_for(self.option_buttons, 60, "the first question's options")
        for index in range(50):
            options = self.option_buttons()
            if not options:
                break
            window = self.active_window()
            self.check_screen("question %d" % (index + 1), window)
            first = options[0]
            kind = first.getRole()
            picks = [0, 2] if kind == pyatspi.ROLE_CHECK_BOX and len(options) > 2 else [1 if len(options) > 1 else 0]
            names = [o.name for o in options]
            for pick in picks:
                name = names[pick]
                if kind == pyatspi.ROLE_RADIO_BUTTON:
                    # One Tab stop for the group, the arrows move within it.
                    self.tab_to(lambda n: n.getRole() == kind and n.name in names, "the options")
                    node = self.tab_to(lambda n, name=name: n.name == name, "option %r" % name,
                                       presses=len(names), key="Down")
                else:
                    node = self.tab_to(lambda n, name=name: n.name == name and n.getRole() == kind,
                                       "option %r" % name)
                self.key("space")
                self.wait_for(lambda node=node: node.getState().contains(pyatspi.STATE_CHECKED), 5,
                              "option %r checked" % name)
            # As the server stores them: a bit per option of a multiple choice, else the index.
            given[str(index)] = sum(1 << p for p in picks) if kind == pyatspi.ROLE_CHECK_BOX else picks[0]
            before = [o.name for o in options]
            # "Suivante", or on the last question "Récapitulatif" to the review.
            onward = "Suivante" if self.find(pyatspi.ROLE_PUSH_BUTTON, "Suivante") else "Récapitulatif"
            self.tab_to(lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == onward, onward)
            self.key("space")
            self.wait_for(lambda before=before: [o.name for o in self.option_buttons()] != before, 20,
                          "the next question or the review")
        return given

    def option_buttons(self):
        window = self.active_window()
        if window is None:
            return []
        return [
            n for n, _, _ in self.walk(window) if n.getRole() in (pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON)
        ]

    def review_and_finish(self):
        self.check_screen("review", self.active_window())
        self.tab_to(lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name.startswith("Terminer"),
                    "the finish button")
        self.key("space")
        dialog = self.modal_dialog("submit confirmation", lambda w: True)
        confirm = self.confirm_button(dialog)
        self.tab_to(lambda n: n.name == confirm, "the submission's " + confirm)
        self.key("space")

    def end_page(self):
        close = self.wait_for(lambda: self.find(pyatspi.ROLE_PUSH_BUTTON, "Fermer"), 60, "the end page")
        self.check_screen("end page", self.active_window())
        self.expect(self.focus_is(lambda n: n.name == "Fermer", 10) is not None,
                    "end page: Fermer does not have the focus")
        self.tab_to(lambda n: n.name == "Fermer", "Fermer")
        self.key("space")
        self.wait_for(lambda: close.getState().contains(pyatspi.STATE_SHOWING) is False, 30, "the results")
        self.check_screen("results", self.active_window())

    def press(self, name, what=None):
        self.tab_to(lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == name, what or name)
        self.key("space")

    def history(self):
        self.press("Retour aux examens")
        self.wait_for(lambda: self.find(pyatspi.ROLE_PUSH_BUTTON, "Historique"), 30, "the dashboard")
        self.press("Historique")
        table = self.wait_for(lambda: self.find(pyatspi.ROLE_TABLE, "Historique des examens"), 30, "the history")
        self.check_screen("history", self.active_window())
        self.wait_for(lambda: self.find(name=EXAM_TITLE, root=table), 30, "the exam just taken in the history")
        self.press("Retour au tableau de bord")
        self.wait_for(lambda: self.find(pyatspi.ROLE_PUSH_BUTTON, "Historique"), 30, "the dashboard again")

    def logout(self):
        self.press("Déconnexion")
        dialog = self.modal_dialog("logout confirmation", lambda w: True)
        confirm = self.confirm_button(dialog)
        self.tab_to(lambda n: n.name == confirm, "the logout's " + confirm)
        self.key("space")
        # Signing out closes the client.
        try:
            code = self.driver.wait(timeout=min(30, self.remaining()))
        except subprocess.TimeoutExpired:
            raise Failure("the client is still running 30 s after signing out")
        if code != 0:
            raise Failure("the client ended with code %d after signing out" % code)

    def demo_results(self):
        return [r for r in self.test_get("results") if r.get("account") == DEMO_EMAIL]

    def check_stored(self, given):
        stored = self.wait_for(
            lambda: [r for r in self.demo_results() if r.get("id") not in self.results_before], 30,
            "the stored submission",
        )
        if len(stored) != 1:
            raise Failure("%d submissions stored instead of 1" % len(stored))
        answers = stored[0].get("answers") or {}
        if answers != given:
            raise Failure("the server stored %r, the keyboard gave %r" % (answers, given))
        print("stored: %d answers, score %s/%s" % (len(answers), stored[0].get("score"), stored[0].get("total_questions")))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--timeout", type=int, default=240)
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--dump-only", action="store_true")
    args = parser.parse_args()
    journey = Journey(args)
    code = 0
    try:
        journey.run()
    except FileNotFoundError as missing:
        print("FAIL: %s is not installed (scripts/install-deps.sh installs what the test needs)" % missing.filename)
        code = 1
    except Failure as failure:
        print("FAIL: %s" % failure)
        code = 1
        if journey.app is not None:
            print("--- what the bus showed then (active X window: %s)" % journey.x_active_window())
            try:
                journey.dump()
            except Exception as error:
                print("(the tree could not be read: %s)" % error)
    finally:
        journey.stop()
    for label, seen in journey.screens:
        print("screen %-22s %4d accessible objects" % (label, seen))
    for finding in journey.findings:
        print("FINDING: %s" % finding)
    if journey.findings:
        code = 1
    print("PASS" if code == 0 else "FAILED")
    return code


if __name__ == "__main__":
    sys.exit(main())
