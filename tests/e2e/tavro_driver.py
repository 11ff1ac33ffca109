"""Drives the real, installed program as a user would: starts it in an installation folder and
reads its window through the accessibility bus (AT-SPI). Used by the end-to-end tests and by the
demo's screenshot mode. Needs a display and a D-Bus session (run under dbus-run-session)."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest


def make_install(stage_dir, module, workdir=None):
    """A private copy of the staged installation with `module` as DLLs/libtlxcryptoki.so."""
    root = tempfile.mkdtemp(prefix="tavro-e2e-", dir=workdir)
    install = os.path.join(root, "install")
    shutil.copytree(stage_dir, install, symlinks=True)
    target = os.path.join(install, "DLLs", "libtlxcryptoki.so")
    if os.path.lexists(target):
        os.remove(target)
    if module:
        shutil.copy(module, target)
    return root, install


def start(install, env_extra=None, args=()):
    """Starts the program through its launcher; returns the process."""
    env = dict(os.environ)
    # A test's own home folder stands for a user of its own: the instance lock goes there (its state
    # folder) unless the test names a runtime folder too.
    if "HOME" in (env_extra or {}):
        for name in ("XDG_RUNTIME_DIR", "XDG_STATE_HOME"):
            env.pop(name, None)
    env.update(env_extra or {})
    env.setdefault("NO_AT_BRIDGE", "0")
    # The interface language comes from a configuration file of the test's own (none: English).
    if "QUORVEL_MIDDLEWARE_CONF" not in env:
        english = os.path.join(install, "english.conf")
        with open(english, "w") as out:
            out.write("[Configuration]\n")
        env["QUORVEL_MIDDLEWARE_CONF"] = english
    return subprocess.Popen([os.path.join(install, "bin", "tavro-manager"), *args], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def stop(process, timeout=10):
    """Asks the program to close (it closes its window on SIGTERM); returns its exit status."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return process.returncode


def wait_until(predicate, timeout=20.0, step=0.2):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return value
        time.sleep(step)


# The Content page's text button below the picture buttons.
REQUEST_BUTTON = "Create certificate request..."
# The Content page's picture buttons, named by their tips, in the row's order.
PICTURE_BUTTONS = ("View Certificate Information", "Click to edit label", "Save Object", "Create keypair",
                   "Import certificate", "Delete object", "Show Private Objects")


class Window:
    """The program's main window as the accessibility bus shows it."""

    def __init__(self, pid, timeout=60.0):
        import pyatspi  # only where a bus is available
        self._pyatspi = pyatspi
        self.pid = pid
        self.app = wait_until(self._find_app, timeout)
        if not self.app:
            raise RuntimeError("the program did not appear on the accessibility bus")

    def _find_app(self):
        desktop = self._pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is not None and app.get_process_id() == self.pid:
                    return app
            except Exception:
                continue
        return None

    def _walk(self, node, depth=0):
        if node is None or depth > 30:
            return
        yield node
        for child in node:
            yield from self._walk(child, depth + 1)

    def _showing(self, node):
        return node.getState().contains(self._pyatspi.STATE_SHOWING)

    def labels(self):
        """Texts of the labels currently shown."""
        return [n.name for n in self._walk(self.app) if n.getRoleName() == "label" and self._showing(n)]

    def wait_for_label_starting(self, text, timeout=30.0):
        """Waits for a shown label that starts with `text`; returns its full text (or None)."""
        def found():
            return next((name for name in self.labels() if name.startswith(text)), None)
        return wait_until(found, timeout)

    def tabs(self):
        return [n.name for n in self._walk(self.app) if n.getRoleName() == "page tab"]

    def select_tab(self, title):
        """Selects the notebook page `title` as a user would; False when there is none."""
        for node in self._walk(self.app):
            if node.getRoleName() != "page tab list":
                continue
            names = [child.name for child in node]
            if title in names:
                node.querySelection().selectChild(names.index(title))
                return True
        return False

    def find(self, role, name=None, timeout=20.0, within=None):
        """The first shown node of `role` (any role when None) and `name` (any when None), searched in
        all of the program's windows. Dialogs show as dialogs, the main window as a frame."""
        def found():
            for node in self._walk(within or self.app):
                try:
                    if ((role is None or node.getRoleName() == role) and (name is None or node.name == name)
                            and self._showing(node)):
                        return node
                except Exception:
                    continue
            return None
        return wait_until(found, timeout)

    def click(self, node):
        """A real pointer click at the node's centre (a button that opens a modal box needs one)."""
        extents = node.queryComponent().getExtents(self._pyatspi.DESKTOP_COORDS)
        self._pyatspi.Registry.generateMouseEvent(extents.x + extents.width // 2, extents.y + extents.height // 2,
                                                  "b1c")

    def tree(self, name="Content", timeout=20.0, within=None):
        """A tree as the bus shows it (a "tree table"), by its name."""
        return self.find("tree table", name, timeout=timeout, within=within)

    def rows(self, tree):
        """The tree's rows, top to bottom: the cells that carry their text; none while the tree is
        being built anew (its former cells are gone)."""
        try:
            return [cell for cell in self._walk(tree) if cell.getRoleName() == "table cell" and cell.name]
        except Exception:
            return []

    def row_texts(self, tree):
        return [cell.name for cell in self.rows(tree)]

    def row(self, tree, text):
        """The first row whose text starts with `text`, None when none."""
        return next((cell for cell in self.rows(tree) if cell.name.startswith(text)), None)

    def select_row(self, cell):
        """Puts the tree's focus and selection on the row, as a screen reader's review does."""
        cell.queryComponent().grabFocus()
        return wait_until(lambda: cell.getState().contains(self._pyatspi.STATE_SELECTED), 5.0)

    def activate_row(self, cell):
        """The row's "activate" action: what a double click or Enter does."""
        action = cell.queryAction()
        for index in range(action.nActions):
            if action.getName(index) == "activate":
                return action.doAction(index)
        return False

    def press_keys(self, *keysyms):
        """Presses and releases each key (X key symbols) in turn, for the window that has the focus."""
        for keysym in keysyms:
            self._pyatspi.Registry.generateKeyboardEvent(keysym, None, self._pyatspi.KEY_SYM)

    def click_until(self, node, done, attempts=3, timeout=10.0):
        """Clicks `node` until `done()` holds: a click sent while the window is still busy laying out
        a page may land nowhere."""
        for _ in range(attempts):
            self.click(node)
            if wait_until(done, timeout):
                return True
        return False

    def enabled(self, node):
        return node.getState().contains(self._pyatspi.STATE_ENABLED)

    @staticmethod
    def type_into(node, text):
        node.queryEditableText().setTextContents(text)

    def choice_lists(self, within):
        """The shown choice lists (wxChoice: "combo box" on the bus) of a window, in layout order."""
        return [node for node in self._walk(within) if node.getRoleName() == "combo box" and self._showing(node)]

    def choice_items(self, choice):
        """The items of a choice list, in order."""
        try:
            return [node.name for node in self._walk(choice) if node.getRoleName() == "menu item"]
        except Exception:
            return []

    def choose(self, choice, item):
        """Chooses `item` of a choice list as a user would: the window's handler runs."""
        choice.querySelection().selectChild(self.choice_items(choice).index(item))

    def content_buttons(self):
        """The Content page's picture buttons (the row of seven under the tree), left to right, found
        by their names."""
        page = self.find("page tab", "Content")
        return [self.find("push button", name, within=page) for name in PICTURE_BUTTONS]

    def wait_for_label(self, text, timeout=30.0):
        return wait_until(lambda: text in self.labels(), timeout)

    def field_after(self, caption):
        """The shown label right after the label `caption` (a caption/value pair)."""
        shown = self.labels()
        for i, name in enumerate(shown[:-1]):
            if name == caption:
                return shown[i + 1]
        return None


class Lab:
    """A private pcscd with two virtual readers (the project's pcsclab_ctl), and virtual cards."""

    def __init__(self, ctl):
        self.process = subprocess.Popen([ctl], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.socket = None
        for line in self.process.stdout:
            line = line.strip()
            if line.startswith("socket "):
                self.socket = line[len("socket "):]
            if line == "ready":
                break
        if not self.socket:
            self.close()
            raise RuntimeError("the PC/SC lab did not start")

    def command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().strip()
        if answer != "ok":
            raise RuntimeError(f"lab: {line}: {answer}")

    def insert(self, reader=0, token=0):
        self.command(f"insert {reader} {token}")

    def remove(self, reader=0):
        self.command(f"remove {reader}")

    def environment(self):
        return {"PCSCLITE_CSOCK_NAME": self.socket}

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.close()
                self.process.wait(10)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()


def make_store(folder, label, so_pin, user_pin):
    """A SoftHSM2 store in `folder` with one token; returns the path of its configuration."""
    os.makedirs(os.path.join(folder, "tokens"), exist_ok=True)
    conf = os.path.join(folder, "softhsm2.conf")
    with open(conf, "w") as out:
        out.write(f"directories.tokendir = {folder}/tokens\nobjectstore.backend = file\nlog.level = ERROR\n")
    subprocess.run(["softhsm2-util", "--init-token", "--free", "--label", label, "--so-pin", so_pin,
                    "--pin", user_pin], check=True, stdout=subprocess.DEVNULL, env=dict(os.environ, SOFTHSM2_CONF=conf))
    return conf


def module_settings(folder, **settings):
    """A settings file of the test token module (see tests/testmodule/README.md); returns its path."""
    path = os.path.join(folder, "tlxtest.conf")
    with open(path, "w") as out:
        for key, value in settings.items():
            out.write(f"{key}={value}\n")
    return path


def screenshot(path):
    """The whole display as PNG."""
    subprocess.run(["import", "-window", "root", path], check=True)


class Screen:
    """The display itself (X11), for what the accessibility bus does not tell: a window manager's
    requests to a window, and the pixels a window has drawn."""

    def __init__(self):
        from Xlib import display  # only where a display is available
        self.display = display.Display()
        self.root = self.display.screen().root

    def close(self):
        self.display.close()

    def window(self, pid, title):
        """The shown top-level window `title` of process `pid` (None when there is none)."""
        from Xlib import X, Xatom, error
        pid_atom = self.display.intern_atom("_NET_WM_PID")
        for window in self.root.query_tree().children:
            try:
                owner = window.get_full_property(pid_atom, Xatom.CARDINAL)
                if (owner and owner.value[0] == pid and window.get_wm_name() == title
                        and window.get_attributes().map_state == X.IsViewable):
                    return window
            except error.XError:
                continue  # gone meanwhile
        return None

    def area(self, window):
        """The window's place on the screen: x, y, width, height."""
        geometry = window.get_geometry()
        origin = window.translate_coords(self.root, 0, 0)
        return -origin.x, -origin.y, geometry.width, geometry.height

    def give_focus(self, window):
        """What a window manager does when the user switches to the window: the keyboard goes there."""
        from Xlib import X
        window.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.display.sync()

    def ask_to_close(self, window):
        """What a window manager sends when the user closes the window (its title bar's button)."""
        from Xlib import X, protocol
        protocols = self.display.intern_atom("WM_PROTOCOLS")
        delete = self.display.intern_atom("WM_DELETE_WINDOW")
        window.send_event(protocol.event.ClientMessage(window=window, client_type=protocols,
                                                       data=(32, [delete, X.CurrentTime, 0, 0, 0])))
        self.display.sync()

    def hide_for_a_while(self, area, seconds=0.3):
        """Puts a plain window of our own over `area`, then takes it away: whatever was drawn there
        is gone, and only its owner can draw it again."""
        screen = self.display.screen()
        x, y, width, height = area
        cover = self.root.create_window(x, y, width, height, 0, screen.root_depth, background_pixel=screen.black_pixel,
                                        override_redirect=True)
        cover.map()
        self.display.sync()
        time.sleep(seconds)
        cover.destroy()
        self.display.sync()

    @staticmethod
    def pixels(area):
        """The RGB bytes shown in `area` now."""
        x, y, width, height = area
        return subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "rgb:-"],
                              check=True, stdout=subprocess.PIPE).stdout

    def settled_pixels(self, area, timeout=5.0):
        """The RGB bytes of `area` once they stay the same (a button's transition has ended)."""
        shown = [self.pixels(area)]

        def unchanged():
            time.sleep(0.2)
            shown.append(self.pixels(area))
            return shown[-1] == shown[-2]
        wait_until(unchanged, timeout, step=0)
        return shown[-1]


class ProgramTest(unittest.TestCase):
    """A private installation with the test token module and a PC/SC lab for each test; whatever
    the test started is stopped when it ends. `self.process` is the program once started."""

    def setUp(self):
        self.root, self.install = make_install(os.environ["TAVRO_STAGE_DIR"], os.environ["TLXTEST_MODULE"])
        self.lab = Lab(os.environ["PCSCLAB_CTL"])
        self.process = None

    def tearDown(self):
        if self.process:
            stop(self.process)
        self.lab.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def launch(self, env, args=()):
        """Starts the program and returns its window; a program that could not even start its
        toolkit (it happens to the first program on a display just started) is started once more."""
        for attempt in range(2):
            self.process = start(self.install, env, args)
            try:
                return Window(self.process.pid)
            except RuntimeError:
                if attempt == 1 or self.process.poll() is None:
                    raise
                self.process = None
