#!/usr/bin/python3
"""Reads an iCalendar file as three strict readers would and prints what each one found.

Usage: ical_readers.py FILE

The readers are a strict unfold and parse of this file's own (it fails on any CR not followed
by LF, a physical line over 75 octets, a fold inside a UTF-8 character, a raw control character
or an escape RFC 5545 does not have), and Debian's python3-icalendar and python3-vobject. Each
must take the whole file without an error, and each component must be one RFC 5545 allows (an
event has a start; an end or a due date is later than the start; every component has a UID
and a DTSTAMP).

For every property of every component it prints one line:
    READER <tab> POSITION <tab> COMPONENT <tab> NAME <tab> VALUE-AS-HEX
POSITION counts the calendar's components from 1. VALUE is, for text, the item's text as the
export's README section says to read it back (Control Pictures back to control characters, a
line break back to CR LF); for a date, YYYY-MM-DDTHH:MM:SS. Exits 1, saying why on standard
error, when a reader refuses the file or a component breaks a rule.
"""

import datetime
import re
import sys

import icalendar
import vobject

TEXT = {"UID", "SUMMARY", "DESCRIPTION", "PRODID", "VERSION"}
DATES = {"DTSTART", "DTEND", "DUE", "DTSTAMP"}
COMPONENTS = {"VEVENT", "VTODO", "VJOURNAL"}


class Refused(Exception):
    pass


def original(text):
    """The item's own text from a TEXT value as a reader gives it (the README's rule)."""
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\u2426" and i + 1 < len(text):
            out.append(text[i + 1])
            i += 2
            continue
        if "\u2400" <= c <= "\u241f":
            out.append(chr(ord(c) - 0x2400))
        elif c == "\u2421":
            out.append("\x7f")
        elif c == "\n":
            out.append("\r\n")
        else:
            out.append(c)
        i += 1
    return "".join(out)


def iso(when):
    # Not strftime, which writes the year 5 as "5".
    return "%04d-%02d-%02dT%02d:%02d:%02d" % (when.year, when.month, when.day, when.hour,
                                              when.minute, when.second)


def shown_date(value):
    if isinstance(value, datetime.datetime):
        if value.tzinfo is not None and value.utcoffset() != datetime.timedelta(0):
            raise Refused("a date with a zone other than UTC: %r" % value)
        return iso(value) + ("Z" if value.tzinfo is not None else "")
    raise Refused("not a date-time: %r" % (value,))


# The strict reader of this file's own.

def strict_lines(data):
    if not data.endswith(b"\r\n"):
        raise Refused("the file does not end with CR LF")
    for match in re.finditer(rb"\r(?!\n)", data):
        raise Refused("a CR not followed by LF at octet %d" % match.start())
    for match in re.finditer(rb"(?<!\r)\n", data):
        raise Refused("an LF without its CR at octet %d" % match.start())
    logical = []
    for number, physical in enumerate(data[:-2].split(b"\r\n"), 1):
        if len(physical) > 75:
            raise Refused("line %d is %d octets long" % (number, len(physical)))
        try:
            text = physical.decode("utf-8")  # a fold inside a character fails here
        except UnicodeDecodeError as error:
            raise Refused("line %d is not UTF-8 on its own: %s" % (number, error))
        if re.search("[\x00-\x08\x0a-\x1f\x7f]", text):
            raise Refused("line %d holds a control character: %r" % (number, text))
        if text[:1] in (" ", "\t"):
            if not logical:
                raise Refused("the file starts with a continuation line")
            logical[-1] += text[1:]
        elif not text:
            raise Refused("line %d is empty" % number)
        else:
            logical.append(text)
    return logical


def strict_unescape(value, where, separators_allowed):
    out = []
    i = 0
    while i < len(value):
        c = value[i]
        if c == "\\":
            if i + 1 >= len(value) or value[i + 1] not in "\\;,nN":
                raise Refused("%s: an escape RFC 5545 does not have: %r" % (where, value[i:i + 2]))
            out.append("\n" if value[i + 1] in "nN" else value[i + 1])
            i += 2
            continue
        if c in ";," and not separators_allowed:
            raise Refused("%s: an unescaped %r in a TEXT value" % (where, c))
        out.append(c)
        i += 1
    return "".join(out)


def strict_date(value, where):
    match = re.fullmatch(r"(\d{4})(\d\d)(\d\d)T(\d\d)(\d\d)(\d\d)(Z?)", value)
    if not match:
        raise Refused("%s: not a DATE-TIME: %r" % (where, value))
    try:
        when = datetime.datetime(*(int(g) for g in match.groups()[:6]))
    except ValueError as error:
        raise Refused("%s: %s" % (where, error))
    return iso(when) + match.group(7)


def strict_reader(data):
    components = []
    stack = []
    for line in strict_lines(data):
        match = re.fullmatch(r"([A-Za-z0-9-]+)((?:;[^:]*)?):(.*)", line, re.S)
        if not match:
            raise Refused("not a content line: %r" % line)
        name, params, value = match.group(1).upper(), match.group(2), match.group(3)
        if name == "BEGIN":
            stack.append(value)
            if value in COMPONENTS:
                components.append((value, {}))
            continue
        if name == "END":
            if not stack or stack.pop() != value:
                raise Refused("END:%s does not close what was begun" % value)
            continue
        if params:
            raise Refused("a parameter the export does not write: %r" % line)
        if len(stack) == 2:
            props = components[-1][1]
            if name in props:
                raise Refused("%s twice in one component" % name)
            where = "component %d %s" % (len(components), name)
            if name in DATES:
                props[name] = strict_date(value, where)
            else:
                # An X- property's type is unknown to a reader, so ; and , may stand unescaped
                # in it; the export writes TEXT escapes there too.
                props[name] = strict_unescape(value, where, name.startswith("X-"))
    if stack:
        raise Refused("components left open: %r" % stack)
    return components


# Debian's two readers.

def icalendar_reader(data):
    calendar = icalendar.Calendar.from_ical(data)
    if calendar.errors:
        raise Refused("icalendar: %r" % calendar.errors)
    components = []
    for component in calendar.subcomponents:
        if component.errors:
            raise Refused("icalendar: %s: %r" % (component.name, component.errors))
        props = {}
        for name, value in component.property_items(recursive=False):
            if name in ("BEGIN", "END"):
                continue
            props[name] = shown_date(value.dt) if name in DATES else str(value)
        components.append((component.name, props))
    return components


def vobject_reader(data):
    calendar = vobject.readOne(data.decode("utf-8"), validate=True)
    components = []
    for component in calendar.getChildren():
        if not isinstance(component, vobject.base.Component):
            continue
        component.validate(raiseException=True)
        props = {}
        for line in component.getChildren():
            name = line.name.upper()
            if name in props:
                raise Refused("vobject: %s twice" % name)
            props[name] = shown_date(line.value) if name in DATES else line.value
        components.append((component.name.upper(), props))
    return components


def rules(reader, components):
    for position, (kind, props) in enumerate(components, 1):
        where = "%s: component %d (%s)" % (reader, position, kind)
        if kind not in COMPONENTS:
            raise Refused("%s: a component the export does not write" % where)
        for needed in ("UID", "DTSTAMP"):
            if needed not in props:
                raise Refused("%s has no %s" % (where, needed))
        if kind == "VEVENT" and "DTSTART" not in props:
            raise Refused("%s: an event without DTSTART" % where)
        if kind != "VEVENT" and "DTEND" in props:
            raise Refused("%s: DTEND outside an event" % where)
        if kind != "VTODO" and "DUE" in props:
            raise Refused("%s: DUE outside a to-do" % where)
        for later in ("DTEND", "DUE"):
            if later in props and "DTSTART" in props and not props[later] > props["DTSTART"]:
                raise Refused("%s: %s is not after DTSTART" % (where, later))


def main():
    with open(sys.argv[1], "rb") as file:
        data = file.read()
    found = {}
    try:
        for reader, read in (("strict", strict_reader), ("icalendar", icalendar_reader),
                             ("vobject", vobject_reader)):
            try:
                components = read(data)
            except Refused:
                raise
            except Exception as error:  # a reader's own refusal
                raise Refused("%s refused the file: %s: %s" % (reader, type(error).__name__,
                                                               error))
            rules(reader, components)
            found[reader] = components
    except Refused as error:
        print(error, file=sys.stderr)
        return 1
    out = sys.stdout.buffer
    for reader, components in found.items():
        for position, (kind, props) in enumerate(components, 1):
            for name in sorted(props):
                value = props[name]
                if name not in DATES:
                    value = original(value)
                out.write(("%s\t%d\t%s\t%s\t%s\n" % (reader, position, kind, name,
                                                      value.encode("utf-8").hex())).encode())
    return 0


if __name__ == "__main__":
    sys.exit(main())
