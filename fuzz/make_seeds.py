#!/usr/bin/env python3
"""Writes small seed files for the fuzz targets: make_seeds.py AUDIO_DIR XML_DIR.

The seeds lead the fuzzers to the places the checks have to get right: RF64 files and their
64-bit sizes (a take cut short among them), WAVs carrying axml and iXML metadata, a hand-made
FLAC, WAV and AIFF files with more markers than the readers are shown, AIFF and AIFF-C files with
FVER chunks (the two versions JUCE's reader takes and one at which it stops, an empty one before
the sound data and one after it), and XML text with overlong and otherwise invalid UTF-8 forms of
the characters the XML check looks for, and texts that lead past the check into a restore and a
save (attributes repeated and at their bound, long exponents, paths too long to open). Each file
is at most about 120 KB (the XML fuzzer's -max_len); nothing here is committed as a corpus.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile


def chunk(cid, body, declared=None):
    size = len(body) if declared is None else declared
    out = cid + struct.pack('<I', size & 0xffffffff) + body
    return out + b'\0' if len(body) & 1 else out


def fmt(channels=1, rate=44100, bits=16, tag=1):
    frame = channels * bits // 8
    return chunk(b'fmt ', struct.pack('<HHIIHH', tag, channels, rate, rate * frame, frame, bits))


def samples(frames=32, channels=1):
    return b''.join(struct.pack('<h', ((i * 997) % 20000) - 10000) for i in range(frames * channels))


def wav(*chunks):
    body = b'WAVE' + b''.join(chunks)
    return b'RIFF' + struct.pack('<I', len(body)) + body


def rf64(riff_size=None, data_size=None, sample_count=None, table=(), data=None, extra=()):
    """An RF64 file whose ds64 sizes are the real ones unless given."""
    data = samples() if data is None else data
    fmt_chunk = fmt()
    rest = b''.join(extra)
    real_data = len(data)
    body_after_ds64 = fmt_chunk + rest + b'data' + struct.pack('<I', 0xffffffff) + data
    ds64_body_len = 28 + 12 * len(table)
    real_riff = 4 + 8 + ds64_body_len + len(body_after_ds64)
    ds64_body = struct.pack('<QQQI',
                            real_riff if riff_size is None else riff_size,
                            real_data if data_size is None else data_size,
                            real_data // 2 if sample_count is None else sample_count,
                            len(table))
    for cid, size in table:
        ds64_body += cid + struct.pack('<Q', size)
    body = b'WAVE' + chunk(b'ds64', ds64_body) + body_after_ds64
    return b'RF64' + struct.pack('<I', 0xffffffff) + body


def aiff(frames=32, extra=b'', form=b'AIFF', after=b''):
    """A form of the given type (AIFF or AIFC): a common chunk, the extra chunks, the sound data
    and the chunks after it."""
    rate80 = struct.pack('>HII', 0x400e, 0xac440000, 0)
    comm = b'COMM' + struct.pack('>IhIh', 18, 1, frames, 16) + rate80
    ssnd_body = struct.pack('>II', 0, 0) + bytes(frames * 2)
    ssnd = b'SSND' + struct.pack('>I', len(ssnd_body)) + ssnd_body
    body = form + comm + extra + ssnd + after
    return b'FORM' + struct.pack('>I', len(body)) + body


def fver(version=None):
    """A format version chunk, of no bytes when no version is given."""
    body = b'' if version is None else struct.pack('>I', version)
    return b'FVER' + struct.pack('>I', len(body)) + body


def crc8(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xff if crc & 0x80 else (crc << 1) & 0xff
    return crc


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x8005) & 0xffff if crc & 0x8000 else (crc << 1) & 0xffff
    return crc


def flac(frames=64, channels=1, rate=44100):
    """A FLAC stream of one frame with verbatim 16-bit subframes."""
    info = struct.pack('>HH', frames, frames) + b'\0\0\0\0\0\0'
    packed = (rate << 44) | ((channels - 1) << 41) | (15 << 36) | frames
    info += packed.to_bytes(8, 'big') + bytes(16)
    stream = b'fLaC' + bytes([0x80]) + len(info).to_bytes(3, 'big') + info
    header = bytes([0xff, 0xf8, 0x60, ((channels - 1) << 4) | 0x08, 0x00, frames - 1])
    header += bytes([crc8(header)])
    body = b''
    for ch in range(channels):
        body += bytes([0x02]) + b''.join(struct.pack('>h', ((i * 331 + ch * 77) % 8000) - 4000) for i in range(frames))
    frame = header + body
    return stream + frame + struct.pack('>H', crc16(frame))


AXML = b'<ebuCoreMain><coreMetadata><title>loop</title></coreMetadata></ebuCoreMain>'
IXML = b'<?xml version="1.0"?><BWFXML><IXML_VERSION>1.5</IXML_VERSION><SCENE>12</SCENE></BWFXML>'

# Overlong and otherwise invalid forms of '<', '&' and '?', then a surrogate, a value past
# U+10FFFF and a stray continuation byte.
BAD_UTF8 = [b'\xc0\xbc', b'\xc0\xa6', b'\xc0\xbf', b'\xe0\x80\xbc', b'\xf0\x80\x80\xbc',
            b'\xed\xa0\x80', b'\xf4\x90\x80\x80', b'\x80', b'\xc1\xbf', b'\xf8\x88\x80\x80\x80']


def audio_seeds():
    seeds = {
        'mono.wav': wav(fmt(), chunk(b'data', samples())),
        'stereo24.wav': wav(fmt(2, 48000, 24), chunk(b'data', bytes(6 * 16))),
        'float.wav': wav(fmt(1, 44100, 32, 3), chunk(b'data', bytes(4 * 16))),
        'bext.wav': wav(fmt(), chunk(b'bext', bytes(602)), chunk(b'data', samples())),
        'axml.wav': wav(fmt(), chunk(b'axml', AXML), chunk(b'data', samples())),
        'ixml.wav': wav(fmt(), chunk(b'iXML', IXML), chunk(b'data', samples())),
        'both.wav': wav(fmt(), chunk(b'axml', AXML), chunk(b'iXML', IXML), chunk(b'data', samples())),
        'axml-pi.wav': wav(fmt(), chunk(b'axml', b'<a>x<?y?>z</a>'), chunk(b'data', samples())),
        'ixml-ref.wav': wav(fmt(), chunk(b'data', samples()), chunk(b'iXML', b'<a b="&#x')),
        'rf64.wav': rf64(),
        'rf64-axml.wav': rf64(extra=[chunk(b'axml', AXML)]),
        'rf64-table.wav': rf64(table=[(b'data', 64)]),
        'rf64-huge-data.wav': rf64(data_size=1 << 63),
        'rf64-huge-riff.wav': rf64(riff_size=(1 << 64) - 1),
        'rf64-huge-count.wav': rf64(sample_count=(1 << 63) + 5),
        'rf64-near-max.wav': rf64(riff_size=(1 << 63) - 1, data_size=(1 << 63) - 8),
        # A take copied in part: both ds64 sizes reach past the end, which falls inside a frame.
        'rf64-cut.wav': rf64(data=samples(256))[:-101],
        'aiff.aiff': aiff(),
        # Past the bound of metadata records (4096) the readers are shown the file with the chunks
        # holding them renamed or emptied: 2100 labelled markers (a cue point and a label each),
        # and 4097 AIFF markers.
        'markers.wav': wav(fmt(), chunk(b'cue ', struct.pack('<I', 2100) + bytes(24 * 2100)),
                           chunk(b'LIST', b'adtl' + chunk(b'labl', struct.pack('<I', 1)) * 2100),
                           chunk(b'data', samples())),
        'markers.aiff': aiff(extra=b'MARK' + struct.pack('>IH', 2 + 8 * 4097, 4097) + bytes(8 * 4097)),
        'mono.flac': flac(),
        'stereo.flac': flac(48, 2, 48000),
    }
    # JUCE's AIFF reader reads four bytes at the body of a version chunk whatever its length (the
    # next chunk's name when it is empty) and stops at any version but 0 and the AIFF-C one.
    for form in (b'AIFF', b'AIFC'):
        kind = form.decode().lower()
        seeds['fver-0.' + kind] = aiff(extra=fver(0), form=form)
        seeds['fver-aifc.' + kind] = aiff(extra=fver(0xa2805140), form=form)
        seeds['fver-1.' + kind] = aiff(extra=fver(1), form=form)
        seeds['fver-empty.' + kind] = aiff(extra=fver(), form=form)
        seeds['fver-after.' + kind] = aiff(after=fver(1), form=form)
    for i, bad in enumerate(BAD_UTF8):
        seeds['axml-utf8-%d.wav' % i] = wav(fmt(), chunk(b'axml', b'<a>x' + bad + b'?y?>z</a>'), chunk(b'data', samples()))
        seeds['ixml-utf8-%d.wav' % i] = wav(fmt(), chunk(b'iXML', b'<a b="' + bad + b'#x'), chunk(b'data', samples()))
    # Long runs of references in one attribute value, which the parser builds by appending.
    for name, cid in (('axml-refs.wav', b'axml'), ('ixml-refs.wav', b'iXML')):
        seeds[name] = wav(fmt(), chunk(cid, b'<a b="' + REFERENCE_RUN + b'"/>'), chunk(b'data', samples()))
    return seeds


def mp3_seeds():
    """A few frames from lame, when it is installed: the MP3 check wants real frames to start from."""
    if shutil.which('lame') is None:
        return {}
    seeds = {}
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, 'in.wav')
        with open(source, 'wb') as f:
            f.write(wav(fmt(1, 22050), chunk(b'data', samples(2000))))
        for name, options in (('cbr.mp3', ['-b', '32']), ('vbr.mp3', ['-V', '2']), ('crc.mp3', ['-b', '32', '-p'])):
            target = os.path.join(tmp, name)
            subprocess.run(['lame', '--quiet', '-m', 'm'] + options + [source, target], check=True)
            with open(target, 'rb') as f:
                seeds[name] = f.read()
    return seeds


def state_block(text):
    """The header juce::AudioProcessor::copyXmlToBinary writes, then the text."""
    return struct.pack('<II', 0x21324356, len(text)) + text


# References of every kind the check counts, one after another: the parser pays for each append
# by walking the value built so far.
REFERENCE_RUN = (b'&lt;&amp;&#60;&#x3C;&#1024;&#x10000;a' * 3000)


def xml_seeds():
    index = (b'<?xml version="1.0" encoding="UTF-8"?>\n<TORVABIBLIOTEK>\n  <LJUD path="/a/kick 120.wav" name="kick 120"'
             b' cat="0" bpm="120" sek="1.5" fav="1"/>\n</TORVABIBLIOTEK>\n')
    state = b'<TORVA loop0="synth:0" folder0="" use0="1"><PARAM id="gate" value="0.5"/></TORVA>'
    seeds = {
        'index.xml': index,
        'state.bin': state_block(state),
        'pi.xml': b'<TORVA>x<?x?>y</TORVA>',
        'ref.xml': b'<TORVA bankSel="&#x',
        'bom.xml': b'\xef\xbb\xbf',
        'exponent.xml': b'<TORVABIBLIOTEK><LJUD path="/a.wav" sek="1e2147483647"/></TORVABIBLIOTEK>',
        'refs-state.bin': state_block(b'<TORVA loop0="' + REFERENCE_RUN + b'" folder0="' + REFERENCE_RUN + b'"/>'),
        'refs-index.xml': b'<TORVABIBLIOTEK>\n<LJUD path="' + REFERENCE_RUN + b'"/>\n</TORVABIBLIOTEK>',
        'refs-many.xml': b'<TORVA>' + b''.join(b'<P v%d="' % i + REFERENCE_RUN[:700] + b'"/>' for i in range(60)) + b'</TORVA>',
        # As many distinct names as the check lets into JUCE's string pool, root and all, as many
        # to a tag as a tag may hold.
        'names.xml': b'<TORVA>' + b''.join(b'<P' + b''.join(b' n%d=""' % i for i in range(k, min(k + 128, 4094))) + b'/>'
                                           for k in range(0, 4094, 128)) + b'</TORVA>',
    }
    seeds.update(restore_seeds())
    for i, bad in enumerate(BAD_UTF8):
        seeds['pi-%d.xml' % i] = b'<TORVA>x' + bad + b'?x?>y</TORVA>'
        seeds['ref-%d.xml' % i] = b'<TORVABIBLIOTEK><LJUD path="/a.wav" name="' + bad + b'#x'
        seeds['deep-%d.xml' % i] = b'<TORVA>' + (bad + b'a>') * 40
        seeds['state-%d.bin' % i] = state_block(b'<TORVA loop0="' + bad + b'"><' + bad + b'?x?></TORVA>')
    return seeds


def attributes(count, first=0):
    return b''.join(b' a%d="%d"' % (i, i) for i in range(first, first + count))


# An exponent too long for JUCE's number reader, over and over: the restore cuts every one.
EXPONENT_RUN = b'e1111111111' * 4000
# A path that no file system opens, and names longer than 255 bytes, which drives of UTF-16 names
# (exFAT, NTFS) hold: 300 ASCII bytes, and 128 Cyrillic and 86 CJK letters.
LONG_PATH = b'/a' * 2100
LONG_NAME = b'/' + b'n' * 300 + b'.wav'
CYRILLIC_NAME = b'/' + '\u0436'.encode() * 128 + b'.wav'
CJK_NAME = b'/' + '\u97f3'.encode() * 86 + b'.wav'


def restore_seeds():
    """Texts that lead past the check into what a restore and a save do with a tree: tags that
    repeat one attribute, elements at and just past the attribute bound, long exponents in number
    values, paths too long to open and long names, each in a state and in an index; attributes
    named "base64:..." and states of many small elements and runs of text at and past the node
    bound; states as the program writes them whose slots name loops and folders on a drive that is
    not there, a built-in loop beside a folder, relative and empty paths and a name with a
    surrogate, and an index naming that name; and states whose slots name no loop (an empty text or
    no key) beside a folder that is there, as restored over one that keeps a missing loop."""
    seeds = {
        'repeat-state.bin': state_block(b'<TORVA' + b' loop0="/a.wav"' * 6000 + b'/>'),
        'repeat-param.bin': state_block(b'<TORVA><PARAM id="gate"' + b' value="0.5"' * 8000 + b'/></TORVA>'),
        'repeat-index.xml': b'<TORVABIBLIOTEK>\n<LJUD' + b' path="/a.wav"' * 6000 + b'/>\n</TORVABIBLIOTEK>',
        'exponent-state.bin': state_block(b'<TORVA><PARAM id="gate" value="1' + EXPONENT_RUN + b'"/>'
                                          b'<PARAM id="sens" value="' + EXPONENT_RUN + b'"/></TORVA>'),
        'exponent-index.xml': b'<TORVABIBLIOTEK>\n<LJUD path="/a.wav" bpm="1' + EXPONENT_RUN + b'" sek="'
                              + EXPONENT_RUN[:2000] + b'"/>\n</TORVABIBLIOTEK>',
        'path-state.bin': state_block(b'<TORVA loop0="' + LONG_PATH + b'" folder0="' + LONG_PATH
                                      + b'" loop1="' + LONG_NAME + b'" folder1="' + LONG_NAME + b'"/>'),
        'path-index.xml': b'<TORVABIBLIOTEK>\n<LJUD path="' + LONG_PATH + b'" name="a"/>\n<LJUD path="'
                          + LONG_NAME + b'" name="b"/>\n</TORVABIBLIOTEK>',
        'names-state.bin': state_block(b'<TORVA loop0="' + CYRILLIC_NAME + b'" folder0="' + CJK_NAME
                                       + b'" loop1="' + CJK_NAME + b'"/>'),
        'names-index.xml': b'<TORVABIBLIOTEK>\n<LJUD path="' + CYRILLIC_NAME + b'" name="a" fav="1"/>\n<LJUD path="'
                           + CJK_NAME + b'" name="b" cat="2"/>\n</TORVABIBLIOTEK>',
        'base64-root.bin': state_block(b'<TORVA base64:zz="-1."/>'),
        'base64-chain.bin': state_block(b'<TORVA base64:chain="268435456."/>'),
        'base64-param.bin': state_block(b'<TORVA><PARAM id="gate" base64:value="67108864."/></TORVA>'),
        'base64-twin.bin': state_block(b'<TORVA chain="AB" base64:chain="4.QUI="><PARAM id="gate" value="0.5"'
                                       b' base64:value="4.MC41"/><a base64:b="1.AA=="/></TORVA>'),
    }
    params = b''.join(b'<PARAM id="%s" value="0.5"/>' % name for name in (b'gate', b'sens', b'dela', b'kaos'))
    seeds['missing-state.bin'] = state_block(
        b'<TORVA loop0="/media/usb/Loops/gone.wav" folder0="/media/usb/Loops" use0="1"'
        b' loop1="synth:3" folder1="/media/usb/Kit" use1="0" loop2="loops/b.wav" folder2="loops" use2="1"'
        b' loop3="" folder3="" use3="1" pattern="16,0/" bankSel="2" chain="AB">' + params + b'</TORVA>')
    seeds['missing-surrogate-state.bin'] = state_block(
        b'<TORVA loop0="/media/usb/caf&#xD800;.wav" folder0="/media/usb" loop1="/media/usb/&#55296;/a.wav">'
        + params + b'</TORVA>')
    # What may follow that state: slots naming no loop (an empty text or no key) beside a folder that
    # is there, with loops or without, the root beside an empty text, a built-in loop beside one.
    seeds['folder-only-state.bin'] = state_block(
        b'<TORVA loop0="" folder0="/usr/share" use0="1" folder1="/tmp" use1="1" loop2="" folder2="/" use2="1"'
        b' loop3="synth:1" folder3="/usr/share" use3="1" pattern="16,0/" bankSel="0">' + params + b'</TORVA>')
    seeds['folder-only-nokeys-state.bin'] = state_block(b'<TORVA folder0="/usr/share" folder1="/tmp">' + params + b'</TORVA>')
    seeds['surrogate-index.xml'] = (b'<TORVABIBLIOTEK>\n<LJUD path="/media/usb/caf&#xD800;.wav" name="caf" cat="0"'
                                    b' bpm="120" sek="1" fav="1"/>\n</TORVABIBLIOTEK>')
    # Small elements and runs of text: just inside the node bound, and far past it.
    seeds['nodes-4095-state.bin'] = state_block(b'<TORVA>' + b'<a/>x' * 2047 + b'</TORVA>')
    seeds['nodes-many-state.bin'] = state_block(b'<TORVA>' + b'<a/>x' * 20000 + b'</TORVA>')
    for count in (128, 129):
        # The root and as many PARAM children as fit, each at or just past the bound.
        params = b''.join(b'<PARAM id="p%d" value="0.5"' % k + attributes(count - 2) + b'/>' for k in range(80))
        seeds['attributes-%d-state.bin' % count] = state_block(b'<TORVA' + attributes(count) + b'>' + params + b'</TORVA>')
        entries = b''.join(b'<LJUD path="/l%d.wav" name="l" cat="0" bpm="120" sek="1" fav="0"' % k
                           + attributes(count - 6) + b'/>\n' for k in range(80))
        seeds['attributes-%d-index.xml' % count] = b'<TORVABIBLIOTEK>\n' + entries + b'</TORVABIBLIOTEK>'
    return seeds


def main():
    if len(sys.argv) != 3:
        sys.exit('usage: make_seeds.py AUDIO_DIR XML_DIR')
    for folder, seeds in ((sys.argv[1], {**audio_seeds(), **mp3_seeds()}), (sys.argv[2], xml_seeds())):
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, 'seed-' + name), 'wb') as f:
                f.write(data)


if __name__ == '__main__':
    main()
