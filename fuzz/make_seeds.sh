#!/usr/bin/env bash
# Writes the seed files of fuzz/corpus/<target>/ and the small fixed stack
# fuzz/stack/ that the name-file target lists. Seeds are tiny on purpose:
# the fuzzer mutates them byte by byte. Needs python3; run from anywhere.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

python3 - "$here" <<'PY'
import os, struct, sys
here = sys.argv[1]

def put(target, name, data):
    d = os.path.join(here, 'corpus', target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)

# --- TIFF -----------------------------------------------------------------

def lzw(data):
    """TIFF LZW: MSB-first codes, clear first, code width grows one early."""
    out, acc, nacc = bytearray(), 0, 0
    def emit(code, width):
        nonlocal acc, nacc
        acc = acc << width | code
        nacc += width
        while nacc >= 8:
            nacc -= 8
            out.append(acc >> nacc & 255)
    table = {bytes([i]): i for i in range(256)}
    nxt, width = 258, 9
    emit(256, width)
    w = b''
    for c in data:
        wc = w + bytes([c])
        if wc in table:
            w = wc
            continue
        emit(table[w], width)
        table[wc] = nxt
        nxt += 1
        if nxt == 1 << width and width < 12:
            width += 1
        w = bytes([c])
    if w:
        emit(table[w], width)
    emit(257, width)
    if nacc:
        out.append(acc << (8 - nacc) & 255)
    return bytes(out)

def packbits(data):
    out, i = bytearray(), 0
    while i < len(data):
        j = i
        while j + 1 < len(data) and data[j + 1] == data[i] and j - i < 127:
            j += 1
        if j > i:
            out += bytes([257 - (j - i + 1), data[i]])
            i = j + 1
        else:
            n = min(128, len(data) - i)
            out += bytes([n - 1]) + data[i:i + n]
            i += n
    return bytes(out)

def tiff(W, H, bps, fmt, pixels, comp=1, order='<', rps=None, pred=1,
         desc=None, fill=1):
    """pixels: rows of packed bytes. One strip per rps rows."""
    rps = rps or H
    rowbytes = [bytes(r) for r in pixels]
    strips = []
    for s in range(0, H, rps):
        raw = b''.join(rowbytes[s:s + rps])
        s = lzw(raw) if comp == 5 else packbits(raw) if comp == 32773 else raw
        if fill == 2:
            s = bytes(int(f'{b:08b}'[::-1], 2) for b in s)
        strips.append(s)
    data = b''.join(strips)
    offs, pos = [], 8
    for s in strips:
        offs.append(pos)
        pos += len(s)
    extra = b''
    def arr(vals):
        nonlocal extra
        if len(vals) == 1:
            return vals[0], None
        at = 8 + len(data) + len(extra)
        extra += b''.join(struct.pack(order + 'I', v) for v in vals)
        return None, at
    entries = []
    def e(tag, typ, count, val):
        entries.append((tag, typ, count, val))
    e(256, 4, 1, W); e(257, 4, 1, H); e(258, 3, 1, bps); e(259, 3, 1, comp)
    e(262, 3, 1, 1)
    if fill != 1:
        e(266, 3, 1, fill)
    if desc is not None:
        at = 8 + len(data) + len(extra)
        extra += desc + b'\0'
        e(270, 2, len(desc) + 1, ('off', at))
    v, at = arr(offs)
    e(273, 4, len(offs), v if at is None else ('off', at))
    e(277, 3, 1, 1); e(278, 4, 1, rps)
    v, at = arr([len(s) for s in strips])
    e(279, 4, len(strips), v if at is None else ('off', at))
    e(284, 3, 1, 1)
    if pred != 1:
        e(317, 3, 1, pred)
    e(339, 3, 1, fmt)
    ifd_at = 8 + len(data) + len(extra)
    if ifd_at % 2:
        extra += b'\0'
        ifd_at += 1
    ifd = struct.pack(order + 'H', len(entries))
    for tag, typ, count, val in entries:
        ifd += struct.pack(order + 'HHI', tag, typ, count)
        if isinstance(val, tuple):
            ifd += struct.pack(order + 'I', val[1])
        elif typ == 3:
            ifd += struct.pack(order + 'HH', val, 0)
        else:
            ifd += struct.pack(order + 'I', val)
    ifd += struct.pack(order + 'I', 0)
    magic = b'II' if order == '<' else b'MM'
    return magic + struct.pack(order + 'HI', 42, ifd_at) + data + extra + ifd

def rows(W, H, bps, order='<', fmt=1):
    F = lambda x, y: (7 * x + 13 * y + x * y) % 251
    out = []
    for y in range(H):
        if fmt == 3:
            code = 'f' if bps == 32 else 'd'
            out.append(b''.join(struct.pack(order + code, F(x, y) / 4 - 3) for x in range(W)))
        elif bps in (8, 16, 32):
            code = {8: 'B', 16: 'H', 32: 'I'}[bps]
            out.append(b''.join(struct.pack(order + code, F(x, y)) for x in range(W)))
        else:
            acc, n, r = 0, 0, bytearray()
            for x in range(W):
                acc = acc << bps | F(x, y) % (1 << bps)
                n += bps
                while n >= 8:
                    n -= 8
                    r.append(acc >> n & 255)
            if n:
                r.append(acc << (8 - n) & 255)
            out.append(bytes(r))
    return out

def diff(rowlist, bps, order):
    """Horizontal differencing for 8 and 16 bit rows."""
    code = {8: 'B', 16: 'H'}[bps]
    size = bps // 8
    out = []
    for r in rowlist:
        v = [struct.unpack(order + code, r[i:i + size])[0] for i in range(0, len(r), size)]
        d = [v[0]] + [(v[i] - v[i - 1]) % (1 << bps) for i in range(1, len(v))]
        out.append(b''.join(struct.pack(order + code, x) for x in d))
    return out

# The TIFF seeds serve both TIFF targets: one image, and a stack of one.
def put_tiff(name, data):
    put('tiff', name, data)
    put('stack_tiff', name, data)

W, H = 5, 3
put_tiff('u8_none', tiff(W, H, 8, 1, rows(W, H, 8)))
put_tiff('u16_lzw_be', tiff(W, H, 16, 1, rows(W, H, 16, '>'), comp=5, order='>'))
put_tiff('u12_packbits', tiff(W, H, 12, 1, rows(W, H, 12), comp=32773))
put_tiff('u1_lzw_fill2', tiff(9, H, 1, 1, rows(9, H, 1), comp=5, fill=2))
put_tiff('u8_lzw_pred_strips', tiff(W, H, 8, 1, diff(rows(W, H, 8), 8, '<'),
                                       comp=5, pred=2, rps=1))
put_tiff('u32_packbits_desc', tiff(W, H, 32, 1, rows(W, H, 32), comp=32773,
                                      desc=b'range 0 1000'))
put_tiff('f32_lzw', tiff(W, H, 32, 3, rows(W, H, 32, '<', 3), comp=5))
put_tiff('f64_packbits_be', tiff(W, H, 64, 3, rows(W, H, 64, '>', 3), comp=32773,
                                    order='>', rps=2))
# A longer LZW strip, so that the code width grows past 9 bits.
long_rows = [bytes((x * 7 + y * 31 + (x * y) % 5) % 256 for x in range(200)) for y in range(4)]
put_tiff('u8_lzw_wide', tiff(200, 4, 8, 1, long_rows, comp=5))

# Regression: 8 bytes of data for a declared 2 x 50000000 image; the
# reader used to take every row before it found the data missing.
tall = tiff(2, 4, 8, 1, rows(2, 4, 8))
tall = tall.replace(struct.pack('<HHII', 257, 4, 1, 4), struct.pack('<HHII', 257, 4, 1, 50000000))
tall = tall.replace(struct.pack('<HHII', 278, 4, 1, 4), struct.pack('<HHII', 278, 4, 1, 2**32 - 1))
put('tiff', 'regress_tall', tall)

# Regressions of the stack target: a header that declares far more pixels
# than its strips can give; the other images of a stack used to be padded
# to its size before its own pixels were read.
def claim(W, H, bps, comp, strip, count=None, offset=8):
    entries = [(256, 4, W), (257, 4, H), (258, 3, bps), (259, 3, comp), (262, 3, 1),
               (273, 4, offset), (278, 4, H), (279, 4, len(strip) if count is None else count)]
    pad = b'\0' * (len(strip) % 2)
    ifd = struct.pack('<H', len(entries))
    for tag, typ, val in entries:
        ifd += struct.pack('<HHI', tag, typ, 1)
        ifd += struct.pack('<HH', val, 0) if typ == 3 else struct.pack('<I', val)
    ifd += struct.pack('<I', 0)
    return b'II' + struct.pack('<HI', 42, 8 + len(strip) + len(pad)) + strip + pad + ifd
put('stack_tiff', 'regress_claim_none', claim(1100, 196870, 1, 1, b'x' * 10))
put('stack_tiff', 'regress_claim_lzw', claim(100000, 100000, 8, 5, lzw(bytes(300))[:-2]))
put('stack_tiff', 'regress_claim_packbits', claim(100000, 100000, 8, 32773, b'\x81\0' * 20))
put('stack_tiff', 'regress_claim_count', claim(3000, 3000, 8, 1, b'x' * 10, count=9000000))
put('stack_tiff', 'regress_claim_offset', claim(3000, 3000, 8, 1, b'', count=9000000, offset=1000000))

# --- the fixed stack of the name-file target ------------------------------

stack = os.path.join(here, 'stack')
os.makedirs(stack, exist_ok=True)
for name, data in [('a.tif', tiff(3, 2, 8, 1, rows(3, 2, 8))),
                   ('b.tif', tiff(4, 2, 16, 1, rows(4, 2, 16), comp=5)),
                   ('c1.tif', tiff(2, 3, 32, 3, rows(2, 3, 32, '<', 3), comp=32773)),
                   ('c10.tif', tiff(3, 3, 8, 1, rows(3, 3, 8), desc=b'0 2'))]:
    with open(os.path.join(stack, name), 'wb') as f:
        f.write(data)
os.makedirs(os.path.join(stack, 'sub'), exist_ok=True)
with open(os.path.join(stack, 'sub', 'd.tif'), 'wb') as f:
    f.write(tiff(2, 2, 8, 1, rows(2, 2, 8)))

put('namefile', 'one', b'a.tif\n')
put('namefile', 'several', b'a.tif\nb.tif extra words\n\n   c10.tif\nc1.tif')
put('namefile', 'subdir_crlf', b'sub/d.tif\r\nc1.tif\r\n')
put('namefile', 'blank_lines', b'\n\t\n b.tif\n\n')

# --- sinogram files (N samples, V views) ----------------------------------

def sino(N, V, f, sep=b'\t'):
    head = str(N).encode() + sep + str(V).encode() + b'\n'
    return head + b''.join(struct.pack('<d', f(k, v)) for v in range(V) for k in range(N))

for t in ('sino_chesler', 'sino_dpcr'):
    put(t, 'n4_v3', sino(4, 3, lambda k, v: 1.0 if k in (1, 2) else 0.0))
    put(t, 'n5_v2', sino(5, 2, lambda k, v: k * 0.5 - v, b'  '))
    put(t, 'n4_v6', sino(4, 6, lambda k, v: (k + v) % 3 - 1.0))
    put(t, 'n8_v1', sino(8, 1, lambda k, v: float(k % 2)))

# --- binary image files ---------------------------------------------------

def binimg(W, H, N=None, values=None):
    head = f'{W}\t{H}' + (f'\t{N}' if N is not None else '') + '\n'
    n = W * H * (N or 1)
    vals = values if values is not None else [i * 0.25 - 1 for i in range(n)]
    return head.encode() + b''.join(struct.pack('<d', x) for x in vals)

put('bin', 'w3_h2', binimg(3, 2))
put('bin', 'w2_h2_n3', binimg(2, 2, 3))
put('bin', 'w1_h1_special', binimg(1, 1, 4, [float('nan'), float('inf'), -0.0, 1e300]))
put('bin', 'w4_h1_space', b' 4 1 \n' + b''.join(struct.pack('<d', x) for x in (1, 2, 3, 4)))

# --- text image files -----------------------------------------------------

put('text', 'w3_h2', b'3\t2\n1 2 3\n4.5 -6 7e2\n')
put('text', 'w2_h1_n2', b'2 1 2\n0.25 nan\ninf -1e-3\n')
put('text', 'w1_h3_hex', b'1\t3\n0x1p3\n  -0\n+12.5\n')

# --- frame-sequence files -------------------------------------------------

def frame(W, H, value, count=1, cont=1, comment=b''):
    h = bytearray(b'\xa5' * 64)
    h[0:2] = b'IM'
    h[2:4] = struct.pack('<H', len(comment))
    h[4:6] = struct.pack('<H', W)
    h[6:8] = struct.pack('<H', H)
    h[12:14] = struct.pack('<H', 2)
    h[14:18] = struct.pack('<I', count)
    h[18:20] = struct.pack('<H', cont)
    px = b''.join(struct.pack('<H', value(x, y)) for y in range(H) for x in range(W))
    return bytes(h) + comment + px

def scan(W, H, darks, views, scans, comment=b'', blocks=False):
    """darks, then per view a junk frame and scans - 1 data frames."""
    total = darks + views * scans
    out = b''
    for i in range(total):
        count, cont = (total, 0) if blocks and i == 0 else (1, 1)
        if blocks and i > 0:
            count, cont = 0, 0
        if i < darks:
            v = lambda x, y: 10 + x
        else:
            k = (i - darks) % scans
            v = lambda x, y, k=k: 10 + x + (200 if x == (k + y) % W else 0)
        out += frame(W, H, v, count, cont, comment)
    return out

for t in ('his_file', 'his_stdin'):
    put(t, 'w4_h2', scan(4, 2, 1, 2, 3))
    put(t, 'w3_h1_comment', scan(3, 1, 1, 2, 3, comment=b'IMxy'))
    put(t, 'w5_h2_oneblock', scan(5, 2, 1, 2, 3, blocks=True))
PY
