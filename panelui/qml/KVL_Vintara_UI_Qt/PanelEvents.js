.pragma library
// Finds the screen's root (the nearest ancestor that forwards codes to the
// pipe) and sends a code with its text through it.
function send(item, code, text) {
    var p = item;
    while (p && typeof p.onButtonEvent !== "function")
        p = p.parent;
    if (p)
        p.onButtonEvent(code, text === undefined ? "" : text);
}
