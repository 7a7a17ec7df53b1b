"""What a pymodbus request gave, as plain JSON data, for the peer scripts.

A normal reply gives the named field (registers or bits) as a list, or "ok";
an exception reply gives {"exception": code}; no valid reply, or a failure of
the peer itself, gives {"error": text}.
"""


def outcome(reply, field=None):
    if reply is None:
        return {"error": "no reply"}
    if reply.isError():
        code = getattr(reply, "exception_code", None)
        if code is None:
            return {"error": str(reply)}
        return {"exception": code}
    value = getattr(reply, field) if field else "ok"
    return list(value) if isinstance(value, (list, tuple)) else value


def attempt(call, field=None):
    try:
        return outcome(call(), field)
    except Exception as exc:  # a peer failure is reported, not raised
        return {"error": repr(exc)}
