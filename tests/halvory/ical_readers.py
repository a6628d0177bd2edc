#!/usr/bin/python3
"""Reads an iCalendar file as Debian's two Python readers would and prints what each one found.

Usage: ical_readers.py FILE

The readers are Debian's python3-icalendar and python3-vobject (the strict reader is
tests/support/strict_ical.h, in C++, which the export's fuzz target uses too). Each must take
the whole file without an error, and each component must be one RFC 5545 allows (an event has
a start; an end or a due date is later than the start; every component has a UID and a
DTSTAMP).

For every property of every component it prints one line:
    READER <tab> POSITION <tab> COMPONENT <tab> NAME <tab> VALUE-AS-HEX
POSITION counts the calendar's components from 1. VALUE is, for text, the item's text as the
export's README section says to read it back (Control Pictures back to control characters, a
line break back to CR LF); for a date, YYYY-MM-DDTHH:MM:SS. Exits 1, saying why on standard
error, when a reader refuses the file or a component breaks a rule.
"""

import datetime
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
        for reader, read in (("icalendar", icalendar_reader), ("vobject", vobject_reader)):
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
