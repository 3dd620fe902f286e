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
stored, then opens the history and signs out, which closes the client.

With --journey extras it walks what that journey does not meet: the questions
with an image, a sound and a video; the warning after two exit shortcuts; the
countdown's announcements at its warning and danger thresholds (the driver's
clock is moved forward for the second one), which must reach the bus as one
description change each and nothing every second; then the candidate's client
ends with its attempt open and a second client signs in as the supervisor: its
three tabs are walked and operated with the keyboard alone (the attempt is
ended from the details tab, which the server records), and it signs out.
Both journeys check what the lockdown said of its keyboard grab.
Every wait polls with a deadline; the whole run has one too.
"""

import argparse
import json
import os
import queue
import signal
import subprocess
import sys
import threading
import time
import urllib.request

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
import pyatspi  # noqa: E402

APP_NAME = "Veltra Exam Client"
DEMO_EMAIL = "candidat@veltra.example"
DEMO_PASSWORD = "Veltra-Demo-2026"
EXAM_TITLE = "Sécurité des systèmes"
MEDIA_EXAM_TITLE = "Sons et images"
SUPERVISOR_EMAIL = "superviseur@veltra.example"
TIMER_NAME = "Temps restant"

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
        self.holder = None  # the first driver, keeping the server for a second client
        self.grab_records = []
        self.events = []
        self.listener = None
        self.attempt_start = float("inf")
        self.driver_lines = {}

    # ---- processes -------------------------------------------------------

    def remaining(self):
        left = self.deadline - time.monotonic()
        if left <= 0:
            raise Failure("the whole run took longer than %d s" % self.args.timeout)
        return left

    def start(self, *driver_args):
        wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.children.append(wm)
        self.wait_for(lambda: self.wm_running(), 20, "openbox to manage the screen")
        self.start_driver(*driver_args)

    def start_driver(self, *driver_args):
        env = dict(os.environ)
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env["QT_ACCESSIBILITY"] = "1"
        env["QT_QPA_PLATFORM"] = "xcb"
        self.driver = subprocess.Popen(
            [self.args.driver, *driver_args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env
        )
        self.children.append(self.driver)
        line = self.driver_line(30)
        if not line.startswith("server "):
            raise Failure("the driver did not announce its server: %r" % line)
        self.server = line.split()[1].rstrip("/")
        if not self.server.startswith("http://127.0.0.1:"):
            raise Failure("the server is not on loopback: %s" % self.server)

    def driver_line(self, seconds, driver=None):
        """The driver's next own line ("server", "ended", "log"), or "" when none comes in time or it ended."""
        driver = driver or self.driver
        if driver not in self.driver_lines:
            # Drained all along: the client echoes its log to the same pipe, which must never fill up.
            lines = queue.Queue()
            self.driver_lines[driver] = lines

            def drain():
                for raw in driver.stdout:
                    line = raw.decode(errors="replace")
                    if line.split(" ", 1)[0] in ("server", "ended", "log"):
                        lines.put(line)
                lines.put("")

            threading.Thread(target=drain, daemon=True).start()
        try:
            return self.driver_lines[driver].get(timeout=min(seconds, self.remaining()))
        except queue.Empty:
            return ""

    def tell_driver(self, line):
        self.driver.stdin.write((line + "\n").encode())
        self.driver.stdin.flush()

    def read_grab_records(self, driver, until=None):
        """The driver's lines after its client ended: keyboard-grab records, up to `until` or the end."""
        while True:
            line = self.driver_line(30, driver)
            if not line or (until and line.startswith(until)):
                return line
            if line.startswith("log "):
                self.grab_records.append(json.loads(line[4:]))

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
        for driver in (self.driver, self.holder):
            if driver and driver.poll() is None:
                try:
                    driver.stdin.close()
                    driver.wait(timeout=15)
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
            self.pump()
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

    def pump(self):
        """Lets the bus deliver the events we listen to."""
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)

    def listen(self):
        """Records the description and name changes a screen reader would be told of."""
        def on_event(event):
            try:
                source = event.source
                self.events.append((time.monotonic(), event.type, source.get_name() if source else "",
                                    source.get_description() if source else "", repr(event.any_data),
                                    event.detail1))
            except Exception as error:  # the object may be gone already
                self.events.append((time.monotonic(), event.type, "", "(%s)" % error))
        self.listener = Atspi.EventListener.new(on_event)
        for kind in ("object:property-change:accessible-description", "object:property-change:accessible-name"):
            self.listener.register(kind)

    def timer_events(self, kind):
        """Changes of the timer's name or description since the attempt began (building the screen sets both)."""
        self.pump()
        return [e for e in self.events
                if e[0] >= self.attempt_start and e[2] == TIMER_NAME and e[1].endswith(kind)]

    def timer_announcements(self):
        # At rest the description is the tool tip's "Temps restant"; only what it changes to is news.
        return [e for e in self.timer_events("accessible-description") if e[3] != TIMER_NAME]

    def find_app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == APP_NAME and app.get_process_id() == self.driver.pid:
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
        """The focused control. Qt 6.4 also marks the current tab of a tab bar
        and the current cell of a table "focused" whether their widget has the
        focus or not: they count only when nothing else is focused."""
        window = self.active_window()
        if window is None:
            return None
        nodes = [node for node, states, _ in self.walk(window) if states.contains(pyatspi.STATE_FOCUSED)]
        real = [node for node in nodes if node.getRole() not in (pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_TABLE_CELL)]
        # The innermost: a tab widget is focused along with the tab bar it hands the focus to.
        return real[-1] if real else (nodes[0] if nodes else None)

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
                parent = node.parent
                self.findings.append("%s: a focusable %s has no name (in %s %r)" % (
                    label, node.getRoleName(), parent.getRoleName() if parent else "nothing",
                    parent.name if parent else ""))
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
        if self.args.journey == "extras":
            self.run_extras()
            return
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
        self.read_grab_records(self.driver)
        self.check_grab()

    def check_grab(self):
        """The lockdown took the keyboard once the exam went full screen, and never reported a failure."""
        events = [r.get("evt") for r in self.grab_records]
        if events:
            print("keyboard grab: %s" % ", ".join(
                "%s(%s)" % (r.get("evt"), (r.get("data") or {}).get("state", "")) for r in self.grab_records))
        self.expect("keyboardGrabbed" in events, "lockdown: the keyboard was never grabbed (%s)" % events)
        self.expect("keyboardGrabFailed" not in events, "lockdown: a keyboard grab failed (%s)" % self.grab_records)

    # ---- the second journey: media, warnings, timer, supervisor -------------

    def run_extras(self):
        self.start("--hold")
        self.app = self.wait_for(self.find_app, 60, "the client on the accessibility bus", step=0.5)
        self.listen()
        self.sign_in()
        self.dashboard(MEDIA_EXAM_TITLE)
        self.consent()
        self.confirm_start()
        self.attempt_start = time.monotonic()
        self.presence()
        self.media_questions()
        self.leave_attempt_open()
        self.supervisor()
        self.check_grab()

    def media_questions(self):
        self.wait_for(self.option_buttons, 60, "the first question's options")
        # 10 minutes: the first tick after the start is under the warning threshold.
        self.wait_for(lambda: self.timer_announcements(), 15, "the countdown's warning announcement")

        # The picture.
        image = self.wait_for(lambda: self.find(pyatspi.ROLE_IMAGE, root=self.active_window()), 30,
                              "the question's picture")
        self.expect(bool(image.name.strip()), "image question: the picture has no name")
        self.check_screen("image question", self.active_window())
        self.answer_current()
        self.next_question()

        # The sound: its play button says what it plays and is reached by Tab.
        play = self.wait_for(lambda: self.find(pyatspi.ROLE_PUSH_BUTTON, prefix="Lire l"), 30,
                             "the sound's play button")
        self.wait_for(lambda: play.getState().contains(pyatspi.STATE_SENSITIVE), 30, "the sound to load")
        self.check_screen("sound question", self.active_window())
        self.tab_to(lambda n: n.name == play.name, play.name)
        self.answer_current()
        self.infraction_warning()
        self.next_question()

        # The video: played and paused from the keyboard; the name follows.
        play = self.wait_for(lambda: self.find(pyatspi.ROLE_PUSH_BUTTON, "Lire la vidéo"), 30,
                             "the video's play button")
        self.wait_for(lambda: play.getState().contains(pyatspi.STATE_SENSITIVE), 30, "the video to load")
        self.check_screen("video question", self.active_window())
        self.tab_to(lambda n: n.name == "Lire la vidéo", "Lire la vidéo")
        self.key("space")
        self.wait_for(lambda: self.find(pyatspi.ROLE_PUSH_BUTTON, "Mettre la vidéo en pause"), 10,
                      "the play button to offer the pause")
        self.key("space")
        self.wait_for(lambda: self.find(pyatspi.ROLE_PUSH_BUTTON, "Lire la vidéo"), 10,
                      "the play button to offer playing again")
        self.answer_current()

        # Five minutes later on the exam's clock: the danger threshold.
        self.tell_driver("advance 300")
        self.wait_for(lambda: len(self.timer_announcements()) >= 2, 15, "the countdown's danger announcement")
        time.sleep(3)  # a few more ticks: none may be announced
        said = [e[3] for e in self.timer_announcements()]
        self.expect(len(said) == 2, "timer: %d announcements instead of 2: %r" % (len(said), said))
        self.expect(len(said) >= 1 and said[0].startswith("Moins de 10 minutes"),
                    "timer: the warning announcement reads %r" % (said[:1],))
        self.expect(len(said) >= 2 and said[1].startswith("Attention : moins de 5 minutes"),
                    "timer: the danger announcement reads %r" % (said[1:2],))
        renamed = self.timer_events("accessible-name")
        self.expect(not renamed, "timer: renamed %d times" % len(renamed))
        print("timer announcements: %r" % said)


    def answer_current(self):
        options = self.option_buttons()
        if not options:
            raise Failure("a question without options")
        kind = options[0].getRole()
        name = options[-1].name
        if kind == pyatspi.ROLE_RADIO_BUTTON:
            names = [o.name for o in options]
            self.tab_to(lambda n: n.getRole() == kind and n.name in names, "the options")
            node = self.tab_to(lambda n: n.name == name, "option %r" % name, presses=len(names), key="Down")
        else:
            node = self.tab_to(lambda n: n.name == name and n.getRole() == kind, "option %r" % name)
        self.key("space")
        self.wait_for(lambda: node.getState().contains(pyatspi.STATE_CHECKED), 5, "option %r checked" % name)

    def next_question(self):
        before = [o.name for o in self.option_buttons()]
        self.press("Suivante")
        self.wait_for(lambda: [o.name for o in self.option_buttons()] != before, 20, "the next question")

    def infraction_warning(self):
        """Two exit shortcuts far enough apart to count: the candidate is warned."""
        for _ in range(2):
            self.key("Escape")
            time.sleep(2)  # apart by more than the coalescing window
        dialog = self.modal_dialog("infraction warning", lambda w: w.name == "Avertissement")
        text = [n.name for n, _, _ in self.walk(dialog) if "reprises" in n.name]
        self.expect(bool(text), "infraction warning: its text is not exposed")
        confirm = self.confirm_button(dialog)
        self.tab_to(lambda n: n.name == confirm, "the warning's " + confirm)
        self.key("space")
        self.wait_for(lambda: self.active_window() is not None and self.active_window().getRole() != pyatspi.ROLE_DIALOG,
                      10, "the warning to close")

    def leave_attempt_open(self):
        """The candidate's client ends as a crash would: the attempt stays open on the server."""
        self.tell_driver("quit")
        if not self.read_grab_records(self.driver, until="ended"):
            raise Failure("the candidate's client did not end")
        self.holder = self.driver
        self.driver = None
        self.app = None

    def supervisor(self):
        self.start_driver("--admin", "--server", self.server + "/")
        self.app = self.wait_for(self.find_app, 60, "the supervisor's client on the accessibility bus", step=0.5)
        self.sign_in(SUPERVISOR_EMAIL)
        tabs = self.wait_for(lambda: self.page_tabs() if len(self.page_tabs()) == 3 else None, 60,
                             "the supervisor's three tabs")
        names = [t.name for t in tabs]
        self.expect(names == ["Examens actifs", "Détails", "Configuration"], "supervisor: tabs %r" % names)
        self.expect_selected("Examens actifs")
        table = self.wait_for(lambda: self.find(pyatspi.ROLE_TABLE, "Examens en cours"), 10, "the exams table")
        self.wait_for(lambda: self.find(name=MEDIA_EXAM_TITLE, root=table), 40, "the candidate's exam in the table")
        self.check_screen("supervisor: exams", self.active_window())

        # Tab reaches the tabs, then the table, where Space picks the exam.
        self.tab_to(self.on_tabs, "the tabs")
        self.tab_to(lambda n: n.getRole() == pyatspi.ROLE_TABLE, "the exams table")
        # The focus lands on the first row; the space bar selects it.
        self.key("space")
        # On round (Rafraîchir, Déconnexion) to the tabs, and to the details with the arrow key.
        self.tab_to(self.on_tabs, "the tabs again")
        self.key("Right")
        self.expect_selected("Détails")
        self.wait_for(lambda: self.find(prefix="Examen: " + MEDIA_EXAM_TITLE), 20, "the details of the candidate's exam")
        self.check_screen("supervisor: details", self.active_window())
        self.press("Forcer la fin de l'examen")
        dialog = self.modal_dialog("force-end confirmation", lambda w: True)
        self.press(self.confirm_button(dialog))
        done = self.modal_dialog("force-end result", lambda w: w.name == "Examen terminé")
        self.press(self.confirm_button(done))
        self.wait_for(lambda: any(s.get("status") == "ended" for s in self.test_get("sessions")), 20,
                      "the server to record the ended attempt")

        # The configuration: arrows again from the tabs.
        self.tab_to(self.on_tabs, "the tabs")
        self.key("Right")
        self.expect_selected("Configuration")
        self.wait_for(lambda: self.find(pyatspi.ROLE_PUSH_BUTTON, "Enregistrer la configuration"), 10,
                      "the configuration page")
        self.check_screen("supervisor: configuration", self.active_window())
        boxes = [n for n, st, _ in self.walk(self.active_window()) if n.getRole() == pyatspi.ROLE_CHECK_BOX]
        self.expect(len(boxes) >= 6, "supervisor: %d check boxes on the configuration page" % len(boxes))
        # Qt 6.4's bridge leaves out "checkable"; the checked state is there (audio recording is off by default).
        checked = {box.name: box.getState().contains(pyatspi.STATE_CHECKED) for box in boxes}
        self.expect(checked.get("Vérifier les processus interdits") is True and
                    checked.get("Activer l'enregistrement audio (expérimental)") is False,
                    "supervisor: check boxes' states %r" % checked)
        # Signing out is the last stop after the page's own controls.
        self.tab_to(lambda n: n.name == "Enregistrer la configuration", "Enregistrer la configuration")
        self.key("Tab")
        self.expect(self.focus_is(lambda n: n.name == "Déconnexion", 3) is not None,
                    "supervisor: Déconnexion does not follow the page's last control")
        self.logout()

    def on_tabs(self, node):
        return node.getRole() in (pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_PAGE_TAB_LIST)

    def page_tabs(self):
        return [n for n, _, _ in self.walk(self.active_window() or self.app) if n.getRole() == pyatspi.ROLE_PAGE_TAB]

    def current_tabs(self):
        # Qt 6.4's bridge publishes the current tab as "focused", not "selected".
        return [t.name for t in self.page_tabs()
                if t.getState().contains(pyatspi.STATE_SELECTED) or t.getState().contains(pyatspi.STATE_FOCUSED)]

    def expect_selected(self, name):
        try:
            self.wait_for(lambda: self.current_tabs() == [name], 5, "the tab %s selected" % name)
        except Failure:
            self.findings.append("supervisor: %s is not the one selected tab (%r)" % (
                name, [(t.name, [str(x) for x in t.getState().getStates()]) for t in self.page_tabs()]))

    def sign_in(self, email=DEMO_EMAIL):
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
        self.type_text(email)
        self.tab_to(lambda n: n.name == "Mot de passe", "the password field")
        self.type_text(DEMO_PASSWORD)
        self.key("Return")

    def dashboard(self, title=EXAM_TITLE):
        start_name = "Commencer l'examen " + title
        self.wait_for(
            lambda: self.find(pyatspi.ROLE_PUSH_BUTTON, start_name), 60, "the dashboard's card for " + title
        )
        first = self.focus_is(lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON, seconds=10)
        self.expect(first is not None, "dashboard: nothing has the focus after sign-in")
        self.check_screen("dashboard", self.active_window())
        self.tab_to(lambda n: n.name == start_name, "the start button of " + title)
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
    parser.add_argument("--journey", choices=("candidate", "extras"), default="candidate")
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
