"""Reads calendar objects back as an independent client does, each date as the instant it means.

caldav_instants.py ZONE server CALENDAR_URL USER PASSWORD_FILE   (USER empty: no sign-in)
caldav_instants.py ZONE file PATH...    (floating times taken as local times of ZONE)
caldav_instants.py ZONE zoned PATH...   (files in which every time carries its zone)

One JSON line per component, sorted: its kind and every property but DTSTAMP and UID, as
python3-icalendar reads it (a calendar or component it finds errors in fails the script), each
DATE-TIME as its UTC instant ("...Z"). A floating time of a file is taken as a local time of
ZONE; from a server or a zoned file, a floating time fails the script.
"""
import datetime
import json
import sys
import zoneinfo

import icalendar


def instant(value, zone, floating_allowed):
    if value.tzinfo is None:
        if not floating_allowed:
            raise SystemExit("a floating time on the server: %s" % value.isoformat())
        value = value.replace(tzinfo=zone)
    elif getattr(value.tzinfo, "zone", None) not in (None, "UTC"):
        # python3-icalendar names a zone by pytz, whose rules end in 2037: the local time it
        # read goes to the zone database's rules by the same name.
        value = value.replace(tzinfo=None).replace(
            tzinfo=zoneinfo.ZoneInfo(value.tzinfo.zone))
    return value.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def components(text, zone, floating_allowed):
    calendar = icalendar.Calendar.from_ical(text)
    if calendar.errors:
        raise SystemExit("icalendar: %r" % calendar.errors)
    for component in calendar.subcomponents:
        if component.errors:
            raise SystemExit("icalendar: %s: %r" % (component.name, component.errors))
        if component.name == "VTIMEZONE":
            continue
        properties = {}
        for name, value in component.property_items(recursive=False):
            if name in ("BEGIN", "END", "DTSTAMP", "UID"):
                continue
            when = getattr(value, "dt", None)
            if isinstance(when, datetime.datetime):
                properties[name] = instant(when, zone, floating_allowed)
            else:
                properties[name] = str(value)
        yield {"kind": component.name, "properties": properties}


def main():
    zone = zoneinfo.ZoneInfo(sys.argv[1])
    found = []
    if sys.argv[2] in ("file", "zoned"):
        for path in sys.argv[3:]:
            with open(path, "rb") as source:
                found += components(source.read(), zone, sys.argv[2] == "file")
    else:
        import caldav

        password = None
        if sys.argv[4]:
            with open(sys.argv[5], encoding="utf-8") as source:
                password = source.read()
        client = caldav.DAVClient(url=sys.argv[3], username=sys.argv[4] or None,
                                  password=password)
        calendar = client.calendar(url=sys.argv[3])
        objects = calendar.events() + calendar.todos(include_completed=True) + calendar.journals()
        for item in objects:
            found += components(item.data, zone, False)
    for line in sorted(json.dumps(each, sort_keys=True, ensure_ascii=False) for each in found):
        print(line)


main()
