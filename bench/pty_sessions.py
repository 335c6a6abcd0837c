"""The programs bench/measure runs, each on the slave side of a pseudo-terminal of its own,
typed at like a person would. Standard library only; bench/measure imports it from its own
folder."""

import fcntl
import os
import signal
import struct
import termios
import time


class Session:
    """One program on the slave side of a fresh pseudo-terminal, typed at like a person would."""

    def __init__(self, name, argv, waits_for_prompt, trace_file=None):
        self.name = name
        self.waits_for_prompt = waits_for_prompt
        self.trace_file = trace_file
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        if not waits_for_prompt:
            # The floor never reads: without echo, its terminal carries only what it writes.
            modes = termios.tcgetattr(self.slave)
            modes[3] &= ~termios.ECHO
            termios.tcsetattr(self.slave, termios.TCSANOW, modes)
        env = dict(os.environ, TERM="xterm")
        # posix_spawn shares the parent's memory until exec, so no time of this script is billed
        # to the child; setsid runs before the open, which makes the terminal the controlling one.
        actions = [
            (os.POSIX_SPAWN_OPEN, 0, os.ttyname(self.slave), os.O_RDWR, 0),
            (os.POSIX_SPAWN_DUP2, 0, 1),
            (os.POSIX_SPAWN_DUP2, 0, 2),
        ]
        self.pid = os.posix_spawnp(argv[0], argv, env, file_actions=actions, setsid=True)
        self.started = time.monotonic()
        self.output = bytearray()
        # What each read of the master returned, when, and whether it came after stop().
        self.reads = []
        self.play_started = None
        self.keys_typed = 0
        self.typed_at = []  # wall-clock time of each typing, as strace -ttt writes times
        self.next_sample = 0.0
        self.stopped = False
        self.status = None
        self.rusage = None
        self.vm_hwm_kib = None
        self.threads = {}  # tid: (CPU ns from schedstat, voluntary context switches)
        self.cpu_at_start_ns = None

    def target_pid(self):
        """The measured program: the child itself, or the one strace started."""
        if self.trace_file is None:
            return self.pid
        try:
            with open(f"/proc/{self.pid}/task/{self.pid}/children") as f:
                children = f.read().split()
            return int(children[0]) if children else None
        except OSError:
            return None

    def read(self):
        try:
            data = os.read(self.master, 65536)
        except OSError:
            return
        self.output += data
        self.reads.append((data, time.monotonic(), self.stopped))

    def type(self, data):
        os.write(self.master, data)
        self.typed_at.append(time.time())

    def sample(self):
        """Peak memory, and each live thread's CPU time and wakeups so far."""
        pid = self.target_pid()
        if pid is None:
            return
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        self.vm_hwm_kib = int(line.split()[1])
            for tid in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    cpu_ns = int(f.read().split()[0])
                switches = 0
                with open(f"/proc/{pid}/task/{tid}/status") as f:
                    for line in f:
                        if line.startswith("voluntary_ctxt_switches:"):
                            switches = int(line.split()[1])
                self.threads[int(tid)] = (cpu_ns, switches)
        except (OSError, ValueError, IndexError):
            pass

    def thread_figures(self):
        """CPU ms of the main thread and of the others, and the voluntary context switches."""
        pid = self.target_pid() or self.pid
        main_ns = sum(ns for tid, (ns, _) in self.threads.items() if tid == pid)
        other_ns = sum(ns for tid, (ns, _) in self.threads.items() if tid != pid)
        switches = sum(n for _, n in self.threads.values())
        play_ns = main_ns + other_ns - (self.cpu_at_start_ns or 0)
        return main_ns / 1e6, other_ns / 1e6, switches, play_ns / 1e6

    def stop(self):
        pid = self.target_pid()
        os.kill(pid if pid is not None else self.pid, signal.SIGTERM)
        self.stopped = True

    def kill(self):
        """Ends what is left after a failed run: the traced program first, as a tracer that dies
        lets its tracee run on."""
        for pid in (self.target_pid(), self.pid):
            if pid is not None:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        try:
            os.waitpid(self.pid, 0)
        except OSError:
            pass

    def reap(self):
        if self.status is not None:
            return True
        pid, status, rusage = os.wait4(self.pid, os.WNOHANG)
        if pid == 0:
            return False
        self.status, self.rusage = status, rusage
        return True

    def close(self):
        os.close(self.master)
        os.close(self.slave)
