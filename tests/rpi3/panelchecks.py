# The panel on the emulated Raspberry Pi, checked as its user meets it: run
# by tests/rpi3/guest inside the board rig's guest, on the real
# pinctrl-bcm2835 driver, with the lines /etc/gpiopanel.conf chooses.
#   python3 panelchecks.py RESULTS CHIP
# Each check says "ok: ..." or "FAIL: ..."; the exit status is 1 when one
# failed. The panel's writes are seen through kprobes on sysfs's store
# functions (the kernel keeps no journal), its levels in its own --record
# trace, its window in screenshots of the virtual display (xwd).
import os
import re
import signal
import struct
import subprocess
import sys
import time

results, chip_label = sys.argv[1], sys.argv[2]
tracing = '/sys/kernel/tracing'
gpio = '/sys/class/gpio'
failures = []


def say(ok, what):
    print(('ok: ' if ok else 'FAIL: ') + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def write(path, text):
    try:
        with open(path, 'w') as f:
            f.write(text)
        return 0
    except OSError as e:
        return e.errno


def read(path):
    with open(path) as f:
        return f.read().strip()


def expand(ranges):
    lines = []
    for part in ranges.split(','):
        first, _, last = part.partition('-')
        lines += range(int(first), int(last or first) + 1)
    return lines


def find_chip():
    for entry in sorted(os.listdir(gpio)):
        if entry.startswith('gpiochip') and read(f'{gpio}/{entry}/label') == chip_label:
            return int(read(f'{gpio}/{entry}/base')), int(read(f'{gpio}/{entry}/ngpio'))
    return None, None


# ---- the journal of writes, from kprobes --------------------------------

def start_trace():
    write(f'{tracing}/events/kprobes/enable', '0')
    write(f'{tracing}/kprobe_events', '')
    # One event a write, as a shell's echo adds them.
    for store in ('class_attr_store', 'dev_attr_store'):
        for event in (f'p:gpiow_{store} {store} object=+0(+0($arg1)):string file=+0(+0($arg2)):string '
                      f'text=+0($arg3):x8[32] size=$arg4:u64\n', f'r:gpiowret_{store} {store} answer=$retval:s64\n'):
            # (Python's append mode seeks to the end, which tracefs refuses.)
            fd = os.open(f'{tracing}/kprobe_events', os.O_WRONLY | os.O_APPEND)
            try:
                os.write(fd, event.encode())
            except OSError:
                print(open(f'{tracing}/error_log').read(), flush=True)
                return False
            finally:
                os.close(fd)
    write(f'{tracing}/trace_clock', 'mono')
    write(f'{tracing}/trace', '')
    return write(f'{tracing}/events/kprobes/enable', '1') == 0


entry_re = re.compile(r'^\s*(.+?)-(\d+)\s+\[\d+\].*?\s([\d.]+): gpiow_\w+: .*?object="([^"]*)" file="([^"]*)" '
                      r'text=\{([^}]*)\} size=(\d+)')
return_re = re.compile(r'^\s*(.+?)-(\d+)\s+\[\d+\].*?\s([\d.]+): gpiowret_\w+: .*answer=(-?\d+)')
errnos = {1: 'EPERM', 2: 'ENOENT', 5: 'EIO', 16: 'EBUSY', 22: 'EINVAL', 34: 'ERANGE'}


def journal():
    """Every store traced so far: (ms, program, file, text, answer)."""
    with open(f'{tracing}/trace') as f:
        lines = f.read().splitlines()
    pending, writes = {}, []
    for line in lines:
        m = entry_re.match(line)
        if m:
            comm, pid, at, obj, name, text, size = m.groups()
            data = bytes(int(b, 16) for b in text.split(',') if b)[:int(size)].decode('latin-1')
            path = name if obj == 'gpio' else f'{obj}/{name}'
            pending[pid] = (float(at) * 1000, comm.strip(), path, data.strip())
            continue
        m = return_re.match(line)
        if m and m.group(2) in pending:
            ms, comm, path, data = pending.pop(m.group(2))
            answer = int(m.group(4))
            writes.append((ms, comm, path, data, 'ok' if answer >= 0 else errnos.get(-answer, str(answer))))
    return writes


def panel_writes():
    return [w for w in journal() if w[1].startswith('gpiopanel')]


# ---- the panel's own trace (--record) -------------------------------------

def vcd_changes(path, scope):
    """(microseconds, level) of each change of the wire in scope (lamp1...)."""
    try:
        with open(path) as f:
            text = f.read()
    except OSError:
        return []
    ident = None
    current = None
    for line in text.splitlines():
        s = line.split()
        if s[:2] == ['$scope', 'module']:
            current = s[2]
        # The level's wire, named gpioN or by the line's name on the board;
        # a button's direction is NAME_dir beside it.
        elif s[:1] == ['$var'] and current == scope and not s[4].endswith('_dir') and ident is None:
            ident = s[3]
    changes, now = [], 0
    for line in text.split('$enddefinitions $end', 1)[-1].splitlines():
        line = line.strip()
        if line.startswith('#'):
            now = int(line[1:])
        elif ident and len(line) >= 2 and line[0] in '01' and line[1:] == ident:
            changes.append((now, int(line[0])))
    return changes


# ---- the screen ----------------------------------------------------------------

colours = {(128, 128, 128): 'gray', (255, 0, 0): 'red', (0, 0, 255): 'blue'}


def screenshot():
    data = subprocess.run(['xwd', '-root', '-silent'], capture_output=True, timeout=60).stdout
    # The last one stays for whoever looks into a failure.
    with open(f'{results}/screen.xwd', 'wb') as f:
        f.write(data)
    header = struct.unpack('>25I', data[:100])
    size, width, height, order, bpp, stride, ncolours = (header[0], header[4], header[5], header[7],
                                                         header[11], header[12], header[19])
    if bpp not in (24, 32):
        return None
    pixels = data[size + 12 * ncolours:]
    return width, height, stride, order, bpp // 8, pixels


def patches(shot):
    """The widgets' coloured patches, (colour, x0, y0, x1, y1), top to bottom."""
    width, height, stride, order, size, pixels = shot
    found = []
    pad = b'.' * (size - 3)
    for (r, g, b), name in colours.items():
        # Three bytes of colour, and the unused one of a 32-bit pixel.
        if order == 0:
            pattern = re.compile(b'(?:' + re.escape(bytes([b, g, r])) + pad + b'){2,}', re.S)
        else:
            pattern = re.compile(b'(?:' + pad + re.escape(bytes([r, g, b])) + b'){2,}', re.S)
        runs = []
        for y in range(height):
            row = pixels[y * stride:y * stride + width * size]
            at = 0
            while True:
                m = pattern.search(row, at)
                if not m:
                    break
                if m.start() % size:
                    at = m.start() + 1
                    continue
                runs.append((y, m.start() // size, m.end() // size))
                at = m.end()
        # Runs that touch a run of the rows just above are one patch: the
        # widget's number, drawn across it, leaves only short runs in its rows.
        open_patches = []
        for y, x0, x1 in runs:
            for p in open_patches:
                if y - 3 <= p[4] <= y and x0 < p[3] and p[1] < x1:
                    p[1], p[3], p[4] = min(p[1], x0), max(p[3], x1), y
                    break
            else:
                open_patches.append([name, x0, y, x1, y])
        found += [tuple(p) for p in open_patches if p[3] - p[1] >= 10 and p[4] - p[2] >= 10]
    return found


def panel_on_screen():
    shot = screenshot()
    if not shot:
        return None, None
    found = patches(shot)
    if len(found) < 24:
        return None, None
    # Two rows: the lamps above the buttons.
    found.sort(key=lambda p: p[2])
    lamps = sorted(found[:16], key=lambda p: p[1])
    buttons = sorted(found[16:24], key=lambda p: p[1])
    return lamps, buttons


def wait_for(predicate, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    return predicate()


def click(patch):
    x, y = (patch[1] + patch[3]) // 2, (patch[2] + patch[4]) // 2
    subprocess.run(['xdotool', 'mousemove', str(x), str(y), 'click', '1'], timeout=30)


# ---- the checks ------------------------------------------------------------------

def main():
    conf = dict(line.split('=', 1) for line in read('/etc/gpiopanel.conf').splitlines()
                if '=' in line and not line.startswith(';'))
    offsets = expand(conf['lines'])
    base, ngpio = find_chip()
    if not say(base is not None, f'{gpio} has a chip labelled {chip_label}'):
        return
    lines = [base + o for o in offsets]
    lamps_lines, buttons_lines = lines[:16], lines[16:]
    print(f'chip {chip_label}: base {base}, {ngpio} lines; the panel binds {conf["lines"]}', flush=True)

    listed = subprocess.run(['gpiopanel', '--list-chips'], capture_output=True, text=True, timeout=120)
    with open(f'{results}/list-chips.txt', 'w') as f:
        f.write(listed.stdout + listed.stderr)
    say(listed.returncode == 0 and re.search(rf'{re.escape(chip_label)}"?: base {base}, 54 lines', listed.stdout),
        f'--list-chips names {chip_label} with base {base} and 54 lines')

    # Only lines no device of the device tree takes.
    taken = set()
    for controller in os.listdir('/sys/kernel/debug/pinctrl'):
        pins = f'/sys/kernel/debug/pinctrl/{controller}/pinmux-pins'
        if os.path.exists(pins):
            for line in open(pins):
                m = re.match(r'pin (\d+) \(.*?\): (.*)', line)
                # Taken by a device's mux; an exported line has a GPIO owner.
                if m and not m.group(2).startswith('(MUX UNCLAIMED)'):
                    taken.add(int(m.group(1)))
    if not say(not taken & set(offsets), f'no enabled device takes the lines {conf["lines"]} (taken: '
               f'{",".join(map(str, sorted(taken)))})'):
        return

    if not say(start_trace(), 'kprobes on sysfs\'s store functions journal the writes'):
        return
    desktop = open('/usr/share/applications/gpiopanel.desktop').read()
    command = re.search(r'^Exec=(.*)$', desktop, re.M).group(1).split()
    record = f'{results}/record.vcd'
    started = time.monotonic()
    panel = subprocess.Popen(command + ['--record', record], stdout=open(f'{results}/panel.out', 'w'),
                             stderr=open(f'{results}/panel.err', 'w'))
    last = lines[-1]
    bound = wait_for(lambda: any(w[2] == f'gpio{last}/value' for w in panel_writes()), 120)
    say(bound, f'the panel ({" ".join(command)}) binds its 24 lines '
        f'({time.monotonic() - started:.1f} s after its start)')
    if not bound:
        panel.kill()
        return

    writes = panel_writes()
    for widget, line in enumerate(lines, 1):
        seen = [f'{w[2]} {w[3]} {w[4]}' for w in writes if w[2] in ('export', 'unexport') and w[3] == str(line)
                or w[2].startswith(f'gpio{line}/')]
        kind = 'out' if widget > 16 else 'low'
        expected = [f'export {line} ok', f'gpio{line}/direction {kind} ok', f'gpio{line}/edge both EIO',
                    f'gpio{line}/value 0 ok']
        say(seen == expected, f'widget {widget}, line {line}: {"; ".join(seen)}'
            + ('' if seen == expected else f' (expected {"; ".join(expected)})'))

    lamps, buttons = wait_for(lambda: (lambda seen: seen if seen[0] else None)(panel_on_screen()), 30) or (None, None)
    if not say(lamps is not None, 'the screen shows 16 lamps and 8 buttons'):
        panel.kill()
        return

    # A lamp follows a write by another program.
    lamp = lamps_lines[0]
    written = time.monotonic()
    write(f'{gpio}/gpio{lamp}/value', '1')
    risen = wait_for(lambda: any(level == 1 for _, level in vcd_changes(record, f'lamp{lamp}')), 10)
    say(risen, f'lamp 1 follows a write of 1 to gpio{lamp}/value in the trace '
        f'({(time.monotonic() - written) * 1000:.0f} ms)')
    red = wait_for(lambda: (panel_on_screen()[0] or [('none',)])[0][0] == 'red', 10)
    say(red, 'lamp 1 is red on the screen')

    # A momentary button: one pulse of about 100 ms. Its timer starts just
    # before the rising write, which the trace stamps once made, and a write
    # on the emulated Pi can take some ms: at least 90 ms.
    momentary = f'button{buttons_lines[0]}'
    known = len(vcd_changes(record, momentary))
    click(buttons[0])

    def pulse():
        changes = vcd_changes(record, momentary)[known:]
        for i in range(len(changes) - 1):
            if changes[i][1] == 1 and changes[i + 1][1] == 0:
                return (changes[i + 1][0] - changes[i][0]) / 1000
        return None
    length = wait_for(pulse, 10)
    say(length is not None and length >= 90,
        f'a click on button 17 (line {buttons_lines[0]}) gives a pulse of {length} ms in the trace')

    # A latching button: on, shown blue.
    latching = f'button{buttons_lines[4]}'
    click(buttons[4])
    on = wait_for(lambda: vcd_changes(record, latching)[-1:] and vcd_changes(record, latching)[-1][1] == 1, 10)
    say(on, f'a click on button 21 (line {buttons_lines[4]}) latches it high in the trace')
    blue = wait_for(lambda: (panel_on_screen()[1] or [None] * 8)[4] and panel_on_screen()[1][4][0] == 'blue', 10)
    say(blue, 'button 21 is blue on the screen')
    say(read(f'{gpio}/gpio{buttons_lines[4]}/value') == '1', f'gpio{buttons_lines[4]}/value reads 1')

    # The guard answers another program's "in" on a button's line: an
    # output again, at the level the button last wrote (low), in one write.
    guarded = buttons_lines[5]
    before = len(journal())
    write(f'{gpio}/gpio{guarded}/direction', 'in')
    answer = wait_for(lambda: [w for w in journal()[before:] if w[2] == f'gpio{guarded}/direction'][1:2], 10)
    asked = [w for w in journal()[before:] if w[2] == f'gpio{guarded}/direction'][:1]
    say(answer and answer[0][1].startswith('gpiopanel') and answer[0][3] == 'low' and answer[0][4] == 'ok'
        and read(f'{gpio}/gpio{guarded}/direction') == 'out',
        f'the guard answers "in" on gpio{guarded}/direction with '
        + (f'"{answer[0][3]}" {answer[0][0] - asked[0][0]:.1f} ms later' if answer and asked else 'nothing'))

    panel.send_signal(signal.SIGTERM)
    try:
        status = panel.wait(60)
    except subprocess.TimeoutExpired:
        panel.kill()
        status = 'none (killed after 60 s)'
    say(status == 0, f'SIGTERM ends the panel with status {status}')

    allowed = {str(line) for line in lines}
    stray = [w for w in journal() if not (w[2] in ('export', 'unexport') and w[3] in allowed
                                          or re.match(r'gpio(\d+)/', w[2]) and w[2].split('/')[0][4:] in allowed)]
    say(not stray, 'no write reached a line outside the free header lines'
        + ('' if not stray else f': {stray[:5]}'))
    with open(f'{results}/journal.txt', 'w') as f:
        for w in journal():
            f.write(f'{w[0]:.3f} {w[1]} {w[2]} "{w[3]}" {w[4]}\n')


main()
sys.exit(1 if failures else 0)
