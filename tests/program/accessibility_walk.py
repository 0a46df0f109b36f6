#!/usr/bin/env python3
"""Drives the real program through the accessibility bridge as a screen reader does.

    accessibility_walk.py LOVENTAR

LOVENTAR is an installed copy of the program (settings and an empty journal beside
it). The program runs with the bridge on; this script finds it on the AT-SPI bus,
reads every window it opens on a first user's way (login, the question, the
registration, the main window, the About box, the administrator's login and window)
and works each of them through the bridge alone: text goes in through the editable
text interface, buttons and menu items are pressed through their actions. In every
window each control that takes the focus must have a name a screen reader can speak,
a name that is more than the control's own value or a symbol, and the window itself a
dialog or frame role. Every wait is for a condition, bounded far above what the steps
take on a loaded machine. Exits 1 listing every problem found.
"""

import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

TIMEOUT = 120.0

# The parts of a table a screen reader reads through the table itself; the cells'
# names are their contents, which may well be empty.
TABLE_PARTS = {pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_COLUMN_HEADER, pyatspi.ROLE_ROW_HEADER,
               pyatspi.ROLE_TABLE_COLUMN_HEADER, pyatspi.ROLE_TABLE_ROW_HEADER}
# Controls whose value is text the user types or picks: their name must say what the
# text is, not repeat it.
TEXT_ROLES = {pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_TEXT,
              pyatspi.ROLE_COMBO_BOX}
WINDOW_ROLES = {pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME, pyatspi.ROLE_ALERT}

problems = []


running = None


def wait_for(what, condition):
    """Polls condition() until it gives something true; fails the run after TIMEOUT,
    or at once when the program has ended."""
    deadline = time.monotonic() + TIMEOUT
    while True:
        if running is not None and running.poll() is not None:
            raise SystemExit("FAIL: the program ended (exit code %d) while waiting for %s"
                             % (running.returncode, what))
        try:
            found = condition()
        except Exception:  # an object may go away between two calls
            found = None
        if found:
            return found
        if time.monotonic() > deadline:
            raise SystemExit("FAIL: timed out waiting for %s" % what)
        time.sleep(0.05)


def children(node):
    try:
        return [c for c in node if c is not None]
    except Exception:
        return []


def walk(node):
    yield node
    if node.getRole() == pyatspi.ROLE_TABLE:
        return
    for child in children(node):
        yield from walk(child)


def text_of(node):
    try:
        text = node.queryText()
        return text.getText(0, -1)
    except NotImplementedError:
        return None


def value_text(node):
    """What the control holds: its text, or an editable combo box's typed text."""
    own = text_of(node)
    if own is not None:
        return own
    for child in children(node):
        if child.getRole() in TEXT_ROLES:
            return text_of(child)
    return None


def check_window(window, label):
    role = window.getRole()
    if role not in WINDOW_ROLES:
        problems.append("%s: the window's role is %s, not a dialog or frame"
                        % (label, window.getRoleName()))
    seen = 0
    for node in walk(window):
        states = node.getState()
        if not states.contains(pyatspi.STATE_FOCUSABLE) or node.getRole() in TABLE_PARTS:
            continue
        seen += 1
        name = (node.name or "").strip()
        what = "%s: a %s" % (label, node.getRoleName())
        if not name:
            problems.append("%s has no name" % what)
        elif not any(ch.isalpha() for ch in name):
            problems.append("%s is named only by the symbol %r" % (what, name))
        elif node.getRole() in TEXT_ROLES and name == (value_text(node) or "").strip():
            problems.append("%s is named after its value %r" % (what, name))
    if seen == 0:
        problems.append("%s: no control takes the focus" % label)
    print("checked %s: %d focusable controls" % (label, seen))


def program(pid):
    def find():
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.get_process_id() == pid:
                return app
        return None
    return find


def top_window(app, title):
    """The showing top-level window whose name starts with title."""
    def find():
        for window in children(app()):
            if window.name.startswith(title) and window.getState().contains(pyatspi.STATE_SHOWING):
                return window
        return None
    return find


def gone(app, window_title):
    return lambda: top_window(app, window_title)() is None


def focusables(window, role):
    return [n for n in walk(window) if n.getRole() == role]


def entries(window):
    return [n for n in walk(window)
            if n.getRole() in (pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_TEXT)]


def type_into(node, text):
    # The call returns once the program has the text. A password box tells nothing
    # of what it holds; the login that follows shows that it arrived.
    if not node.queryEditableText().setTextContents(text):
        raise SystemExit("FAIL: a field refused the text %r" % text)
    if node.getRole() != pyatspi.ROLE_PASSWORD_TEXT:
        wait_for("the text %r in a field" % text, lambda: text_of(node) == text)


def press(window, name):
    for node in walk(window):
        if node.name == name and node.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_MENU_ITEM):
            action = node.queryAction()
            names = [action.getName(i) for i in range(action.nActions)]
            index = names.index("Press") if "Press" in names else 0
            try:
                action.doAction(index)
            except GLib.GError as error:
                # Qt answers a menu item's action once the item's handler is done, and
                # these handlers show a modal window (or end the program) first; what
                # the press did shows in the windows awaited next.
                if node.getRole() != pyatspi.ROLE_MENU_ITEM or "reply" not in str(error):
                    raise
            return
    raise SystemExit("FAIL: no button or menu item %r in %s" % (name, window.name))


def log_in(dialog, login, password):
    login_box, password_box = entries(dialog)[:2]
    type_into(login_box, login)
    type_into(password_box, password)
    press(dialog, "Да")


def main():
    loventar = sys.argv[1]
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    global running
    process = subprocess.Popen([loventar], env=env)
    running = process
    try:
        app = wait_for("the program on the accessibility bus", program(process.pid))
        find_app = program(process.pid)

        # A new watch keeper: an unknown login, the offer to register, the form.
        login = wait_for("the login dialog", top_window(find_app, "Ввод логина и пароля"))
        check_window(login, "login dialog")
        log_in(login, "ivanov", "secret")

        question = wait_for("the offer to register", top_window(find_app, "Ошибка"))
        check_window(question, "message")
        press(question, "ОК")  # Cyrillic, as the message box writes it

        registration = wait_for("the registration form",
                                top_window(find_app, "Форма регистрации нового пользователя"))
        check_window(registration, "registration form")
        for field, text in zip(entries(registration), ["Иванов Иван", "ivanov", "secret", "secret"]):
            type_into(field, text)
        press(registration, "Да")
        registered = wait_for("the word that the user is registered", top_window(find_app, "Информация"))
        check_window(registered, "message")
        press(registered, "ОК")

        main_window = wait_for("the main window", top_window(find_app, "Журнал"))
        wait_for("the registration form to close",
                 gone(find_app, "Форма регистрации нового пользователя"))
        check_window(main_window, "main window")

        press(main_window, "Справка")
        about = wait_for("the About box", top_window(find_app, "О программе"))
        check_window(about, "About box")
        press(about, "OK")
        wait_for("the About box to close", gone(find_app, "О программе"))

        # The administrator, through the same menu a keyboard reaches.
        press(main_window, "Режим администратора")
        admin_login = wait_for("the login dialog again", top_window(find_app, "Ввод логина и пароля"))
        log_in(admin_login, "kovra", "kovra")
        admin = wait_for("the administrator's window", top_window(find_app, " Режим администратора"))
        check_window(admin, "administrator's window")
        press(admin, "Выход")
        wait_for("the administrator's window to close", gone(find_app, " Режим администратора"))

        running = None
        press(main_window, "Выход")
        code = process.wait(timeout=TIMEOUT)
        if code != 0:
            problems.append("the program ended with exit code %d" % code)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        for problem in problems:
            print("FAIL: " + problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
