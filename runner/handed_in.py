"""What someone hands in, read once into a copy: for each program,
PROGRAM/main.cpp and the sources and headers beside it or in its
subfolders, with their relative paths, and the names around them that show
a program laid out wrongly. From then on the check reads only the copy, so
what it checks is what it listed, whatever changes in the folder meanwhile.

Every entry is opened without following a link and without blocking, and is
checked after it is opened to be what it was listed as, so that a link, a
FIFO or a device swapped in after a look is never read. A file is copied
whole, within the caps of limits.json, or its program is refused with a
sentence that names the entry: a link, a FIFO, a device or a socket where a
source belongs, an entry that cannot be read, and one that changes or
vanishes while it is copied. Files of other kinds (a built program, an
editor's backup) are neither read nor copied. Everything found is data:
names are shown only through names.visible."""
import errno
import hashlib
import os
import stat
import traceback
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, List, Optional, Tuple

from .names import sort_key, visible
from .project import LIMITS

SOURCE_ENDINGS = (".cpp", ".cc", ".cxx", ".c++", ".C")
HEADER_ENDINGS = (".h", ".hh", ".hpp", ".hxx", ".h++", ".inc", ".inl", ".ipp", ".tpp", ".tcc")
CHUNK = 65536

_DIR_FD = os.open in os.supports_dir_fd and os.scandir in os.supports_fd
_NOFOLLOW = getattr(os, "O_NOFOLLOW", 0)
_FLAGS = (os.O_RDONLY | _NOFOLLOW | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_CLOEXEC", 0)
          | getattr(os, "O_NOCTTY", 0) | getattr(os, "O_BINARY", 0))
_DIRECTORY = getattr(os, "O_DIRECTORY", 0)


def copied(name: str) -> bool:
    """Whether a file of this name is part of a program: a source or a header."""
    return name.endswith(SOURCE_ENDINGS + HEADER_ENDINGS)


@dataclass
class Fault:
    """A fault of the runner's own, kept as text: it passes between the
    class's processes, where an exception would lose its traceback."""
    kind: str  # the exception's class
    traceback: str

    @classmethod
    def of(cls, error: BaseException) -> "Fault":
        return cls(type(error).__name__, "".join(traceback.format_exception(
            type(error), error, error.__traceback__)))


@dataclass
class Program:
    """A program as handed in: its copy, or why it is refused."""
    name: str
    folder: Optional[Path] = None  # the copy of PROGRAM/
    files: Dict[str, str] = field(default_factory=dict)  # relative path: SHA-256 of its bytes
    # The copy's folders below PROGRAM/, empty ones among them: with the
    # files, every entry of the copy, which a compile can tell apart.
    folders: List[str] = field(default_factory=list)
    refused: str = ""  # a sentence, without its full stop
    links: List[str] = field(default_factory=list)  # links in it, not followed
    deep: List[str] = field(default_factory=list)  # folders in it too deep to be copied
    fault: Optional[Fault] = None  # the runner's own, while it copied the program


@dataclass
class HandIn:
    shown: str  # the folder as its owner named it
    programs: Dict[str, Program] = field(default_factory=dict)  # those handed in, by name
    not_found: List[str] = field(default_factory=list)
    hints: List[str] = field(default_factory=list)  # what looks laid out wrongly
    # Of the hints, those that name a program not found where the check
    # looks, which fail the check; by program, the first that names it.
    blocking: List[str] = field(default_factory=list)
    misplaced: Dict[str, str] = field(default_factory=dict)
    refused: str = ""  # why the whole folder is not checked
    loose_main: bool = False  # whether a main.cpp lies directly in it
    fault: Optional[Fault] = None  # the runner's own, while it copied the folder

    def misplaced_program(self, program: str, hint: str):
        """A hint on a program not found where the check looks: it fails the check."""
        self.hints.append(hint)
        self.blocking.append(hint)
        self.misplaced.setdefault(program, hint)


class Refused(Exception):
    """An entry that stops its program from being checked, in a sentence."""


class TooMany(Refused):
    """A folder that holds more entries than may be listed."""


class _Folder:
    """An open folder, reached without following a link; by its path alone
    where the system opens nothing relative to a folder (Windows). shown is
    how a sentence names the folder itself, prefix what the names of its
    entries are shown after."""

    def __init__(self, path: str, shown: str, prefix: str,
                 parent: "Optional[_Folder]" = None, name: str = ""):
        self.path, self.shown, self.prefix = path, shown, prefix
        self.fd: Optional[int] = None
        if _DIR_FD:
            try:
                self.fd = (os.open(name, _FLAGS | _DIRECTORY, dir_fd=parent.fd) if parent
                           else os.open(path, _FLAGS | _DIRECTORY))
            except OSError as error:
                raise Refused(_cannot(shown, error)) from None
            info = os.fstat(self.fd)
        else:
            try:
                info = os.lstat(path)
            except OSError as error:
                raise Refused(_cannot(shown, error)) from None
        if not stat.S_ISDIR(info.st_mode):
            self.close()
            raise Refused(f"{shown} changed while it was copied")

    def entries(self, limit: int) -> List[os.DirEntry]:
        try:
            with os.scandir(self.fd if self.fd is not None else self.path) as listing:
                found = []
                for entry in listing:
                    if len(found) >= limit:
                        raise TooMany(f"{self.shown} holds more than {limit} entries")
                    found.append(entry)
        except OSError as error:
            raise Refused(_cannot(self.shown, error)) from None
        return sorted(found, key=lambda entry: os.fsencode(entry.name))

    def child(self, name: str) -> "_Folder":
        """The folder name in this one, named by its place in the hand-in."""
        inner = f"{self.prefix}{visible(name)}/"
        return _Folder(os.path.join(self.path, name), inner, inner, self, name)

    def open_file(self, name: str) -> int:
        if self.fd is not None:
            return os.open(name, _FLAGS, dir_fd=self.fd)
        return os.open(os.path.join(self.path, name), _FLAGS)

    def lstat(self, name: str) -> Optional[os.stat_result]:
        try:
            if self.fd is not None:
                return os.stat(name, dir_fd=self.fd, follow_symlinks=False)
            return os.lstat(os.path.join(self.path, name))
        except OSError:
            return None

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def _cannot(shown: str, error: OSError) -> str:
    if error.errno in (errno.ELOOP, errno.EMLINK, errno.ENOTDIR):
        return f"{shown} is a link, which the check does not follow"
    if error.errno == errno.ENOENT:
        return f"{shown} vanished while it was copied"
    if error.errno in (errno.EACCES, errno.EPERM):
        return f"{shown} cannot be read: permission denied"
    return f"{shown} cannot be read ({error.strerror or error})"


def _kind(mode: int) -> str:
    for test, kind in ((stat.S_ISLNK, "a link, which the check does not follow"),
                       (stat.S_ISFIFO, "a FIFO, not a regular file"),
                       (stat.S_ISSOCK, "a socket, not a regular file"),
                       (stat.S_ISCHR, "a device, not a regular file"),
                       (stat.S_ISBLK, "a device, not a regular file"),
                       (stat.S_ISDIR, "a folder, not a file")):
        if test(mode):
            return kind
    return "not a regular file"


class _Copy:
    """The copy of one program, held to the caps of one program."""

    def __init__(self, program: str, into: Path):
        self.program = program
        self.into = into
        self.files: Dict[str, str] = {}
        self.folders: List[str] = []
        self.bytes = 0
        self.entries = 0
        self.links: List[str] = []
        self.deep: List[str] = []  # folders below the depth that is copied

    def folder(self, place: _Folder, relative: str, depth: int, listed=None):
        (self.into / relative).mkdir(mode=0o700, parents=True, exist_ok=True)
        if relative:
            self.folders.append(relative)
        if listed is None:
            listed = place.entries(LIMITS["handed_in_entries"] - self.entries)
        self.entries += len(listed)
        for entry in listed:
            name = entry.name
            if name.startswith("."):  # .git, an editor's swap file, .DS_Store
                continue
            inner = f"{relative}/{name}" if relative else name
            shown = f"{place.prefix}{visible(name)}"
            try:
                is_link = entry.is_symlink()
                is_folder = not is_link and entry.is_dir(follow_symlinks=False)
                is_file = not is_link and entry.is_file(follow_symlinks=False)
            except OSError as error:
                raise Refused(_cannot(shown, error)) from None
            if is_folder and not (depth == 0 and name == "main.cpp"):
                if depth < LIMITS["handed_in_depth"]:
                    with place.child(name) as below:
                        self.folder(below, inner, depth + 1)
                else:
                    self.deep.append(f"{shown}/")
            elif not copied(name):
                if is_link:
                    self.links.append(shown)
            elif is_file:
                self.file(place, name, inner, shown)
            else:
                info = place.lstat(name)
                raise Refused(f"{shown} is {_kind(info.st_mode) if info else 'gone'}")

    def file(self, place: _Folder, name: str, inner: str, shown: str):
        if len(self.files) == LIMITS["handed_in_files"]:
            raise Refused(f"{self.program}/ holds more than {LIMITS['handed_in_files']} sources "
                          "and headers")
        try:
            handle = place.open_file(name)
        except OSError as error:
            raise Refused(_cannot(shown, error)) from None
        try:
            before = os.fstat(handle)
            if not stat.S_ISREG(before.st_mode):
                raise Refused(f"{shown} is {_kind(before.st_mode)}")
            largest = LIMITS["handed_in_file_bytes"]
            if before.st_size > largest:
                raise Refused(f"{shown} is {before.st_size} bytes, larger than a source file can "
                              f"be here ({largest} bytes)")
            if self.bytes + before.st_size > LIMITS["handed_in_bytes"]:
                raise Refused(f"the sources and headers of {self.program}/ are more than "
                              f"{LIMITS['handed_in_bytes']} bytes")
            digest = hashlib.sha256()
            read = 0
            target = self.into / inner
            with open(os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0),
                              0o600), "wb") as out:
                while read <= before.st_size:
                    try:
                        chunk = os.read(handle, min(CHUNK, before.st_size + 1 - read))
                    except OSError as error:
                        raise Refused(_cannot(shown, error)) from None
                    if not chunk:
                        break
                    read += len(chunk)
                    digest.update(chunk)
                    out.write(chunk)
            after = os.fstat(handle)
            if (read != before.st_size or _stamp(after) != _stamp(before)):
                raise Refused(f"{shown} changed while it was copied")
        finally:
            os.close(handle)
        self.bytes += read
        self.files[inner] = digest.hexdigest()


def _stamp(info: os.stat_result) -> Tuple[int, ...]:
    return (info.st_dev, info.st_ino, info.st_size, info.st_mtime_ns)


def _program(place: _Folder, program: str, into: Path, listed=None) -> Program:
    """Copies the folder place, which holds the program's main.cpp."""
    copy = _Copy(program, into)
    try:
        copy.folder(place, "", 0, listed)
        if "main.cpp" not in copy.files:
            raise Refused(f"{place.prefix}main.cpp vanished while it was copied")
    except Refused as refused:
        return Program(program, refused=f"{refused}, so {program} is not checked")
    return Program(program, into, copy.files, copy.folders, links=copy.links, deep=copy.deep)


def take(folder: Path, programs: List[str], into: Path, shown: str) -> HandIn:
    """What the folder holds, copied into into, which must not exist yet."""
    found = HandIn(shown)
    into.mkdir(mode=0o700, parents=True)
    try:
        with _Folder(str(folder), f"{shown}/", "") as place:
            _take(place, programs, into, found)
    except Refused as refused:
        found.refused = str(refused)
    return found


def _aside(name: str) -> bool:
    """Whether an entry of a class folder is no student: a name that begins
    with ".", or the folder of a Mac's file details that its zip files add."""
    return name.startswith(".") or name == "__MACOSX"


def take_class(folder: Path, programs: List[str], into: Path,
               passed_over: Optional[List[str]] = None) -> List[Tuple[str, HandIn]]:
    """Each student of a class folder, as (the name shown, what was handed
    in), in the order of the names (names.sort_key): every entry is a
    student, but for names that begin with "." (such as .DS_Store, or .git)
    and __MACOSX, of which the folders are named in passed_over. A student
    whose entry is a link (which may lead to another student's work), a
    file, or a folder that cannot be read, is not checked, with the reason."""
    into.mkdir(mode=0o700, parents=True)
    students = []
    with _Folder(str(folder), visible(str(folder)) + "/", "") as place:
        try:
            entries = place.entries(LIMITS["class_students"])
        except TooMany as refused:
            raise Refused(f"{refused}, and a class may have at most "
                          f"{LIMITS['class_students']} students") from None
        if passed_over is not None:
            passed_over += [visible(entry.name) for entry in entries if _aside(entry.name)
                            and entry.is_dir(follow_symlinks=False)]
        # The order numbers the students' folders.
        taken = sorted((each for each in entries if not _aside(each.name)),
                       key=lambda each: sort_key(visible(each.name)))
        for number, entry in enumerate(taken, 1):
            name = visible(entry.name)
            found = HandIn(name)
            students.append((name, found))
            info = place.lstat(entry.name)
            if info is None:
                found.refused = "the folder vanished before it was copied, so it is not checked"
            elif stat.S_ISLNK(info.st_mode):
                found.refused = ("the folder is a link, which may lead to another student's "
                                 "work, so it is not checked")
            elif not stat.S_ISDIR(info.st_mode):
                found.refused = "this is a file, not a student's folder, so it is not checked"
            else:
                copy = into / str(number)
                copy.mkdir(mode=0o700)
                try:
                    with _Folder(os.path.join(place.path, entry.name), "the folder", "", place,
                                 entry.name) as student:
                        _take(student, programs, copy, found)
                except Refused as refused:
                    found.refused = f"{refused}, so it is not checked"
                except Exception as error:  # a fault of the runner's own: this student alone
                    found.programs.clear()
                    found.fault = Fault.of(error)
    return students


def take_program(folder: Path, program: str, into: Path,
                 shown: str) -> Tuple[Optional[Program], List[str]]:
    """The one program whose main.cpp lies directly in folder, as an
    exercise platform hands it in: None where there is no main.cpp, with
    the other sources that are there."""
    into.mkdir(mode=0o700, parents=True)
    try:
        with _Folder(str(folder), f"{shown}/", "") as place:
            listed = place.entries(LIMITS["handed_in_entries"])
            if not any(entry.name == "main.cpp" for entry in listed):
                return None, [_named(entry.name) for entry in listed
                              if entry.name.endswith(SOURCE_ENDINGS) or _like_main(entry.name)]
            return _program(place, program, into / program, listed), []
    except Refused as refused:
        return Program(program, refused=f"{refused}, so {program} is not checked"), []
    except Exception as error:  # a fault of the runner's own
        return Program(program, fault=Fault.of(error)), []


def _take(place: _Folder, programs: List[str], into: Path, found: HandIn):
    entries = place.entries(LIMITS["handed_in_entries"])
    names = {entry.name: entry for entry in entries}
    for program in programs:
        info = place.lstat(program) if program in names else None
        if info is None or not (stat.S_ISDIR(info.st_mode) or stat.S_ISLNK(info.st_mode)):
            found.not_found.append(program)
            continue
        if stat.S_ISLNK(info.st_mode):
            found.programs[program] = Program(
                program, refused=f"{program}/ is a link, which the check does not follow, so "
                                 f"{program} is not checked")
            continue
        try:
            with place.child(program) as inside:
                listed = inside.entries(LIMITS["handed_in_entries"])
                if not any(each.name == "main.cpp" for each in listed):
                    found.not_found.append(program)
                    for each in listed:
                        if each.name.endswith(SOURCE_ENDINGS) or _like_main(each.name):
                            found.misplaced_program(program, f"{program}/{_named(each.name)} is "
                                                    "not checked: the check looks for "
                                                    f"{program}/main.cpp")
                        elif not each.name.startswith(".") and _holds_main(inside, each.name):
                            found.misplaced_program(
                                program, f"{program}/{visible(each.name)}/main.cpp is one folder "
                                         f"too deep, and not checked: the check looks for "
                                         f"{program}/main.cpp")
                    continue
                copy = _program(inside, program, into / program, listed)
        except Refused as refused:
            copy = Program(program, refused=f"{refused}, so {program} is not checked")
        except Exception as error:  # a fault of the runner's own: this program alone
            copy = Program(program, fault=Fault.of(error))
        found.programs[program] = copy
        found.hints += [f"{program}/{name} is not compiled: the check builds {program}/main.cpp "
                        "alone, with the headers it includes"
                        for name in map(visible, sorted(copy.files))
                        if name != "main.cpp" and name.endswith(SOURCE_ENDINGS)]
        found.hints += [f"{link} is a link, which the check does not follow: what it leads to "
                        f"is not part of {program}" for link in copy.links]
        found.hints += [f"{folder} lies deeper than the check copies (subfolders "
                        f"{LIMITS['handed_in_depth']} levels down): what it holds is not part of "
                        f"{program}" for folder in copy.deep]
    if "main.cpp" in names:
        found.loose_main = True
        found.hints.append("main.cpp lies directly in the folder given, and is not checked: the "
                           "check looks for each program in a folder of its name, such as "
                           "average_demo/main.cpp")
    for entry in entries:
        if entry.name in programs or entry.name.startswith("."):
            continue
        info = place.lstat(entry.name)
        if info is None or not stat.S_ISDIR(info.st_mode):
            continue
        shown = visible(entry.name)
        meant = meant_program(entry.name, programs)
        try:
            with place.child(entry.name) as inside:
                listed = inside.entries(LIMITS["handed_in_entries"])
                deeper = [program for program in programs
                          if program in {each.name for each in listed}
                          and _holds_main(inside, program)]
        except Refused:
            listed, deeper = [], []
        if meant:
            hint = f"{shown}/ looks like {meant}, but is not checked: name it {meant}/"
            # A folder with a source in it, in place of a program not found,
            # is that program misnamed; another is only named.
            if meant in found.not_found and any(each.name.endswith(SOURCE_ENDINGS)
                                                for each in listed):
                found.misplaced_program(meant, hint)
            else:
                found.hints.append(hint)
        for program in deeper:
            hint = (f"{shown}/{program}/main.cpp is one folder too deep, and not checked: the "
                    f"check looks for {program}/main.cpp directly in the folder it is given")
            if program in found.not_found:
                found.misplaced_program(program, hint)
            else:
                found.hints.append(hint)


def _holds_main(place: _Folder, name: str) -> bool:
    """Whether the folder name in place holds a main.cpp that is a file."""
    below = place.lstat(name)
    if below is None or not stat.S_ISDIR(below.st_mode):
        return False
    try:
        with place.child(name) as deeper:
            main = deeper.lstat("main.cpp")
    except Refused:
        return False
    return main is not None and stat.S_ISREG(main.st_mode)


def _like_main(name: str) -> bool:
    """Whether a file's name is main.cpp's, but for its case, a blank, or
    an ending added or changed: MAIN.CPP, main.c, main.cpp.txt, main.cpp~."""
    key = name.strip().lower()
    return key == "main" or key.startswith("main.")


def _named(name: str) -> str:
    """A name as a sentence shows it, with a blank at either end said, which
    no one could see."""
    shown = visible(name)
    return shown + (" (its name begins or ends with a blank)" if name != name.strip() else "")


def edit_distance(a: str, b: str) -> int:
    """The number of letters to add, drop or change to make one name the other."""
    row = list(range(len(b) + 1))
    for i, letter in enumerate(a, 1):
        next_row = [i]
        for j, other in enumerate(b, 1):
            next_row.append(min(row[j] + 1, next_row[j - 1] + 1, row[j - 1] + (letter != other)))
        row = next_row
    return row[-1]


def meant_program(entry: str, programs: List[str]) -> str:
    """The program that a folder's name was most likely meant to be: one that
    differs from it only in case, by "-" or a blank for "_", by a missing or
    an extra "_demo", or by at most two letters. Empty when there is none."""
    key = entry.lower().replace("-", "_").replace(" ", "_")
    if len(key) > 64:  # no program's name is near so long
        return ""
    for program in programs:
        short = program[:-len("_demo")] if program.endswith("_demo") else program
        if key in (program, short, program + "_demo") or edit_distance(key, program) <= 2:
            return program
    return ""


def read(program: Program, limit: int) -> Dict[str, bytes]:
    """The copied files of a program, each cut to limit bytes, for the hints."""
    texts = {}
    for name in sorted(program.files):
        with open(program.folder / name, "rb") as file:
            texts[name] = file.read(limit)
    return texts


# What a watch (watch.py) looks at between its checks: the entries that
# take() would copy, seen by their sizes, identities and times of change,
# with no file opened and within the same caps.
Look = Dict[str, tuple]


def look(folder: Path, programs: List[str]) -> Optional[Look]:
    """What folder shows now of each program, as a value to compare with an
    earlier one: for each program, every folder, source and header that
    take() would copy and every link, a file with its size, identity and
    times of change, or None where there is no entry of its name; under "",
    the names of the folder's entries. None where folder cannot be opened as
    a folder. An editor that renames a new file over the old one changes the
    identity."""
    try:
        place = _Folder(str(folder), "", "")
    except Refused:
        return None
    with place:
        try:
            entries = place.entries(LIMITS["handed_in_entries"])
        except Refused as refused:
            return {"": (str(refused),)}
        seen: Look = {"": tuple(entry.name for entry in entries
                                if not entry.name.startswith("."))}
        names = {entry.name for entry in entries}
        for program in programs:
            seen[program] = _look_program(place, program) if program in names else None
    return seen


def _look_program(place: _Folder, program: str) -> tuple:
    info = place.lstat(program)
    if info is None or not stat.S_ISDIR(info.st_mode):
        return ("not a folder", info.st_mode if info else None)
    found: List[tuple] = []
    try:
        with place.child(program) as inside:
            _look_folder(inside, "", 0, found, [0, 0])
    except Refused as refused:
        found.append((str(refused),))
    return tuple(found)


def _look_folder(place: _Folder, relative: str, depth: int, found: List[tuple],
                 counted: List[int]):
    """Adds what the folder place holds, as _Copy.folder walks it; counted
    is the entries listed so far and the files looked at, each held to the
    cap of a program."""
    listed = place.entries(LIMITS["handed_in_entries"] - counted[0])
    counted[0] += len(listed)
    for entry in listed:
        name = entry.name
        if name.startswith("."):
            continue
        inner = f"{relative}/{name}" if relative else name
        try:
            is_link = entry.is_symlink()
            is_folder = not is_link and entry.is_dir(follow_symlinks=False)
        except OSError as error:
            raise Refused(_cannot(inner, error)) from None
        if is_folder and not (depth == 0 and name == "main.cpp"):
            if depth < LIMITS["handed_in_depth"]:
                # A folder, empty or not, is part of the copy that is built.
                found.append((inner, "folder"))
                with place.child(name) as below:
                    _look_folder(below, inner, depth + 1, found, counted)
        elif is_link:
            found.append((inner, "link"))
        elif copied(name):
            counted[1] += 1
            if counted[1] > LIMITS["handed_in_files"]:
                raise Refused(f"more than {LIMITS['handed_in_files']} sources and headers")
            info = place.lstat(name)
            found.append((inner, info.st_mode, info.st_size, info.st_dev, info.st_ino,
                          info.st_mtime_ns, info.st_ctime_ns) if info else (inner, "gone"))
