"""The seccomp filter that holds a run to one process and to memory that the
run's own watch can count, packed here as classic BPF with struct (the
system's libseccomp binding serves only the system's own Python), for
bubblewrap's --seccomp, or for a run that is not confined, loaded here in
the process that then becomes the command. It ends the process, uncatchably
(SIGSYS), at fork, vfork or clone without CLONE_THREAD, which system, popen
and posix_spawn come down to, and at the calls that take memory no process
maps: SysV shared memory, message queues and semaphores (shmget, msgget,
semget, and i386's ipc), memfd_create and memfd_secret, and unshare, whose
user and mount namespaces would let it mount a file system of memory of any
size. An errno would let a program go on and do under the check what it
does nowhere else. clone3, whose flags sit in memory where a filter cannot
read them, fails with ENOSYS: the C library then falls back to clone, so
std::thread still works. Every other call is allowed. A call of another ABI
than the machine's own is held the same way by its own numbers (i386 on
x86-64), fails with ENOSYS (x32), or ends the process where this has no
numbers for it. vmsplice, splice, tee and sendfile fail with ENOSYS, as
where they do not exist: they hand pages to an output rather than copy
them, so a program could change what it wrote after writing it, and no
program needs them, since a plain write does the same; so does io_uring,
whose requests, splices among them, no filter sees. With forks (for
gdb, which must start the program it runs) only the calls of memory and
of pages are held. A run not confined, which shares the check's process ids,
gets a second filter when it is loaded here: it may signal only itself,
and reach into no other process.

  python3 seccomp.py FILE [forks]    writes the filter for this machine to FILE
  python3 -I -S seccomp.py --load FILE COMMAND ARGUMENT...
                                     loads the filter in FILE into this process,
                                     then runs COMMAND (a path) in its place"""
import os
import platform
import struct
import sys
from typing import Dict, List, Optional, Tuple

# From linux/filter.h, linux/bpf_common.h and linux/seccomp.h.
LD_W_ABS = 0x20
JEQ_K = 0x15
JGE_K = 0x35
JSET_K = 0x45
RET_K = 0x06
RET_ALLOW = 0x7FFF0000
RET_ERRNO = 0x00050000
RET_KILL_PROCESS = 0x80000000
ENOSYS = 38
CLONE_THREAD = 0x00010000
X32_SYSCALL_BIT = 0x40000000
# From linux/prctl.h.
PR_SET_NO_NEW_PRIVS = 38
PR_SET_SECCOMP = 22
SECCOMP_MODE_FILTER = 2
# struct seccomp_data: nr, arch, instruction_pointer, args[6]; the low half
# of args[0] on a little-endian machine.
NR, ARCH, ARG0_LOW = 0, 4, 16

# Per ABI (its AUDIT_ARCH_ value): fork, vfork, clone and clone3, or None
# where the ABI has no such call, then the calls that take memory which no
# process maps. clone's flags are its first argument on each.
ABIS: Dict[int, Tuple[Optional[int], Optional[int], int, int, Tuple[int, ...],
                      Tuple[int, ...]]] = {
    # shmget, msgget, semget, memfd_create, memfd_secret, unshare;
    # vmsplice, splice, tee, sendfile, then io_uring_setup, _enter, _register
    0xC000003E: (57, 58, 56, 435, (29, 68, 64, 319, 447, 272),
                 (278, 275, 276, 40, 425, 426, 427)),  # x86-64
    # ipc, which does all of SysV's, then the same as x86-64's; reachable
    # from an x86-64 program by int 0x80; sendfile64 too
    0x40000003: (2, 190, 120, 435, (117, 395, 399, 393, 356, 447, 310),
                 (316, 313, 315, 187, 239, 425, 426, 427)),  # i386
    0xC00000B7: (None, None, 220, 435, (194, 186, 190, 279, 447, 97),
                 (75, 76, 77, 71, 425, 426, 427)),  # aarch64
}
# Per ABI, for a run not confined: the calls that send a signal to the
# process their first argument names (kill, tkill, tgkill, rt_sigqueueinfo,
# rt_tgsigqueueinfo); those that reach into another process (ptrace,
# process_vm_readv and _writev, pidfd_getfd, pidfd_send_signal); fcntl
# (fcntl64 too), whose F_SETOWN, F_SETOWN_EX and F_SETSIG send a signal of
# any kind to any process as I/O comes; ioctl, whose FIOSETOWN and
# SIOCSPGRP do the same.
SIGNALS: Dict[int, Tuple[Tuple[int, ...], Tuple[int, ...], Tuple[int, ...], int]] = {
    0xC000003E: ((62, 200, 234, 129, 297), (101, 310, 311, 438, 424), (72,), 16),  # x86-64
    0x40000003: ((37, 238, 270, 178, 335), (26, 347, 348, 438, 424), (55, 221), 54),  # i386
    0xC00000B7: ((129, 130, 131, 138, 240), (117, 270, 271, 438, 424), (25,), 29),  # aarch64
}
F_SETOWN, F_SETSIG, F_SETOWN_EX = 8, 10, 15
FIOSETOWN, SIOCSPGRP = 0x8901, 0x8902
EPERM = 1
ARG1_LOW = 24
MACHINES = {"x86_64": (0xC000003E, 0x40000003), "amd64": (0xC000003E, 0x40000003),
            "aarch64": (0xC00000B7,), "arm64": (0xC00000B7,)}


def supported(machine: str = "") -> bool:
    return (machine or platform.machine()).lower() in MACHINES


def instructions(machine: str = "", forks: bool = False) -> List[Tuple[int, int, int, int]]:
    """The filter as (code, jump if true, jump if false, k), each jump
    counted from the next instruction; with forks it lets processes start."""
    arches = MACHINES[(machine or platform.machine()).lower()]
    program: List[Tuple[int, int, int, int]] = []
    # Each ABI's block: load nr, the checks, allow. Built back to front for
    # the jumps, then laid out one after the other behind the arch checks.
    blocks = []
    for arch in arches:
        fork, vfork, clone, clone3, memory, pages = ABIS[arch]
        block = [(LD_W_ABS, 0, 0, NR)]
        if arch == 0xC000003E:
            # x32 calls are x86-64's numbers with a bit set: refuse them all.
            block.append((JGE_K, 0, 1, X32_SYSCALL_BIT))
            block.append((RET_K, 0, 0, RET_ERRNO | ENOSYS))
        for number in pages:
            block.append((JEQ_K, 0, 1, number))
            block.append((RET_K, 0, 0, RET_ERRNO | ENOSYS))
        ended = list(memory) + ([] if forks else [fork, vfork])
        for number in ended:
            if number is not None:
                block.append((JEQ_K, 0, 1, number))
                block.append((RET_K, 0, 0, RET_KILL_PROCESS))
        block.append((JEQ_K, 0, 1, clone3))
        block.append((RET_K, 0, 0, RET_ERRNO | ENOSYS))
        if not forks:
            block.append((JEQ_K, 0, 3, clone))
            block.append((LD_W_ABS, 0, 0, ARG0_LOW))
            block.append((JSET_K, 1, 0, CLONE_THREAD))
            block.append((RET_K, 0, 0, RET_KILL_PROCESS))
        block.append((RET_K, 0, 0, RET_ALLOW))
        blocks.append(block)
    # The arch checks: one JEQ each, jumping to its block; none matched ends
    # the process.
    program.append((LD_W_ABS, 0, 0, ARCH))
    offsets, at = [], 0
    for block in blocks:
        offsets.append(at)
        at += len(block)
    count = len(arches)
    for index, arch in enumerate(arches):
        # From the instruction after this JEQ to the start of its block: the
        # JEQs left, the kill, then the blocks before it.
        program.append((JEQ_K, count - index - 1 + 1 + offsets[index], 0, arch))
    program.append((RET_K, 0, 0, RET_KILL_PROCESS))
    for block in blocks:
        program.extend(block)
    return program


def own_signals(pid: int, machine: str = "") -> List[Tuple[int, int, int, int]]:
    """A filter that a run not confined gets beside the other, since it
    shares the check's process ids, and its user when that is the check's:
    a signal only to itself (its process id, its group, which it leads, or
    0), as a run in namespaces of its own can send no other, and EPERM for
    any other and for every way into another process, as a spare user gets
    it for another's. Without it such a run could stop the check, or take
    what it wrote back out of the check's end. Every other call it lets
    through, for the other filter to judge."""
    arches = MACHINES[(machine or platform.machine()).lower()]
    refused = RET_ERRNO | EPERM
    blocks = []
    for arch in arches:
        sending, reaching, fcntls, ioctl = SIGNALS[arch]
        # Symbolic jumps, resolved below: a name is the place of that label.
        block: List[tuple] = [(LD_W_ABS, 0, 0, NR)]
        block += [(JEQ_K, "refuse", 0, number) for number in reaching]
        block += [(JEQ_K, "fcntl", 0, number) for number in fcntls]
        block.append((JEQ_K, "ioctl", 0, ioctl))
        block += [(JEQ_K, "signal", 0, number) for number in sending]
        block.append((RET_K, 0, 0, RET_ALLOW))
        block += ["signal", (LD_W_ABS, 0, 0, ARG0_LOW), (JEQ_K, "allow", 0, pid),
                  (JEQ_K, "allow", 0, -pid & 0xFFFFFFFF), (JEQ_K, "allow", 0, 0),
                  (RET_K, 0, 0, refused)]
        block += ["fcntl", (LD_W_ABS, 0, 0, ARG1_LOW)]
        block += [(JEQ_K, "refuse", 0, command) for command in (F_SETOWN, F_SETSIG, F_SETOWN_EX)]
        block.append((RET_K, 0, 0, RET_ALLOW))
        block += ["ioctl", (LD_W_ABS, 0, 0, ARG1_LOW)]
        block += [(JEQ_K, "refuse", 0, request) for request in (FIOSETOWN, SIOCSPGRP)]
        block += ["allow", (RET_K, 0, 0, RET_ALLOW), "refuse", (RET_K, 0, 0, refused)]
        blocks.append(_resolved(block))
    # The other filter ends a call of an ABI that this has no numbers for.
    program = [(LD_W_ABS, 0, 0, ARCH)]
    offsets, at = [], 0
    for each in blocks:
        offsets.append(at)
        at += len(each)
    count = len(arches)
    for index, arch in enumerate(arches):
        program.append((JEQ_K, count - index - 1 + 1 + offsets[index], 0, arch))
    program.append((RET_K, 0, 0, RET_ALLOW))
    for each in blocks:
        program.extend(each)
    return program


def _resolved(block: List[tuple]) -> List[Tuple[int, int, int, int]]:
    """A block whose jumps name labels (the strings in it), with each jump
    counted from the next instruction, as BPF counts it."""
    places, at = {}, 0
    for each in block:
        if isinstance(each, str):
            places[each] = at
        else:
            at += 1
    instructions_only = [each for each in block if not isinstance(each, str)]
    return [(code, places[true] - at - 1 if isinstance(true, str) else true,
             places[false] - at - 1 if isinstance(false, str) else false, k)
            for at, (code, true, false, k) in enumerate(instructions_only)]


def packed(machine: str = "", forks: bool = False) -> bytes:
    """The filter as bubblewrap reads it: struct sock_filter, one after the
    other, in the machine's byte order."""
    return b"".join(struct.pack("=HBBI", *instruction)
                    for instruction in instructions(machine, forks))


def run(program: List[Tuple[int, int, int, int]], nr: int, arch: int, arg0: int = 0,
        arg1: int = 0) -> int:
    """What the filter returns for a call, worked out as the kernel would:
    for the tests of the jumps."""
    data = struct.pack("=IIQ6Q", nr, arch, 0, arg0, arg1, 0, 0, 0, 0)
    accumulator, at = 0, 0
    while True:
        code, true, false, k = program[at]
        at += 1
        if code == LD_W_ABS:
            accumulator = struct.unpack_from("=I", data, k)[0]
        elif code == JEQ_K:
            at += true if accumulator == k else false
        elif code == JGE_K:
            at += true if accumulator >= k else false
        elif code == JSET_K:
            at += true if accumulator & k else false
        elif code == RET_K:
            return k
        else:
            raise ValueError(f"no such instruction: {code:#x}")


def write(path: str, forks: bool = False):
    """Writes the filter to path, whole or not at all."""
    partial = f"{path}.{os.getpid()}"
    with open(partial, "wb") as file:
        file.write(packed(forks=forks))
    os.replace(partial, path)


def load(path: str, command: List[str]):
    """Loads the filter in path into this process and runs command in its
    place, or says why it cannot and ends with status 126, as a command that
    cannot run does: it never runs command unfiltered. This process starts
    nothing first (the filter would end it), and a filter, once loaded, holds
    for every program that it and they exec, which cannot be undone."""
    import ctypes

    class Program(ctypes.Structure):  # struct sock_fprog
        _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_void_p)]

    try:
        with open(path, "rb") as file:
            packed_filter = file.read()
        libc = ctypes.CDLL(None, use_errno=True)
        held = ctypes.create_string_buffer(packed_filter, len(packed_filter))
        program = Program(len(packed_filter) // struct.calcsize("=HBBI"),
                          ctypes.cast(held, ctypes.c_void_p))

        def prctl(option: int, *arguments: int):
            values = [ctypes.c_ulong(each) for each in arguments + (0,) * (4 - len(arguments))]
            if libc.prctl(ctypes.c_int(option), *values) != 0:
                raise OSError(ctypes.get_errno(), os.strerror(ctypes.get_errno()))

        # Without it, a user other than root may not load a filter; it also
        # keeps a set-user-ID program from gaining what the filter holds back.
        prctl(PR_SET_NO_NEW_PRIVS, 1)
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, ctypes.addressof(program))
        if packed_filter == packed():
            # Not for gdb, which signals the program it starts; this process
            # keeps its id as it becomes the command.
            signals = b"".join(struct.pack("=HBBI", *instruction)
                               for instruction in own_signals(os.getpid()))
            held_signals = ctypes.create_string_buffer(signals, len(signals))
            signal_program = Program(len(signals) // struct.calcsize("=HBBI"),
                                     ctypes.cast(held_signals, ctypes.c_void_p))
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, ctypes.addressof(signal_program))
        os.execv(command[0], command)
    except (OSError, AttributeError) as error:
        print(f"seccomp.py: the filter cannot hold {command[0]}: {error}", file=sys.stderr)
        sys.exit(126)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--load"]:
        load(sys.argv[2], sys.argv[3:])
    write(sys.argv[1], sys.argv[2:] == ["forks"])
