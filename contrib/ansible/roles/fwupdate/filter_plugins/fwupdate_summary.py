"""The fleet's summary: one line per host and reader from FWUpdate's reports."""

EXIT_MEANINGS = {
    0: "done",
    1: "no usable image",
    2: "no matching reader",
    3: "an update failed",
}


def _escaped(text):
    """Text as FWUpdate's log and list write it: a character that ends or
    starts a line or steers a terminal (C0 and C1 controls, DEL, U+2028 and
    U+2029) as \\xNN for each of its UTF-8 bytes, so that a reader's name
    cannot start a line of its own in the summary."""
    out = []
    for char in str(text):
        code = ord(char)
        if code < 0x20 or 0x7F <= code <= 0x9F or code in (0x2028, 0x2029) or \
                0xD800 <= code <= 0xDFFF:
            out.extend("\\x%02X" % byte for byte in char.encode("utf-8", "surrogatepass"))
        else:
            out.append(char)
    return "".join(out)


def _reader_line(reader):
    """What happened to one reader, as "name (id): outcome details"; the id
    (format 2) joins the reader across runs, else the serial number."""
    name = reader.get("name", "?")
    serial = reader.get("id") or reader.get("serial") or "-"
    outcome = reader.get("outcome") or "?"
    version = reader.get("version") or "?"
    if outcome == "updated":
        detail = "%s -> %s" % (version, reader.get("version_after") or "?")
    elif outcome == "failed":
        detail = "%s, result %s: %s" % (version, reader.get("result_code"),
                                        reader.get("last_log_line") or "")
    elif reader.get("reason"):
        detail = "%s, %s" % (version, reader.get("reason"))
    else:
        detail = version
    return _escaped("%s (%s): %s, %s" % (name, serial, outcome, detail))


def fwupdate_summary(results):
    """results maps each host to {"rc": exit code, "report": the report or None}.

    Returns the lines, hosts in name order, each reader of a host on a line of
    its own, each line ending with the host's exit code and what it means.
    """
    lines = []
    for host in sorted(results):
        result = results[host] or {}
        host = _escaped(host)
        try:
            code = int(result.get("rc"))
        except (TypeError, ValueError):
            code = None
        ending = "exit %s (%s)" % (code, EXIT_MEANINGS.get(code, "did not run"))
        report = result.get("report")
        if not isinstance(report, dict):
            lines.append("%s: no report; %s" % (host, ending))
            continue
        readers = report.get("readers") or []
        if not readers:
            lines.append("%s: no reader; %s" % (host, ending))
        for reader in readers:
            lines.append("%s: %s; %s" % (host, _reader_line(reader), ending))
    return lines


class FilterModule(object):
    def filters(self):
        return {"fwupdate_summary": fwupdate_summary}
