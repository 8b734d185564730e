#!/usr/bin/env python3
"""Writes the line-style SVG images of the floating share toolbar, the layout menu, the sort window, the
meeting information, the tips and the chat (not part of the build; the SVG files are committed).
    python3 quillo/tools/make_svg_images.py
One style for all: round caps and joins, a 4-unit line on a 64-unit canvas (as the toolbar's PNG icons)."""
import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
QUILLO = os.path.join(ROOT, "src", "resources", "images", "svg")
CHAT = os.path.join(os.path.dirname(ROOT), "brelinmac", "MessageUI", "Assets", "images")

DARK, BLUE, GREY, MENU = "#464A54", "#2F80ED", "#B4B8C0", "#7B8794"
RED, GREEN, WHITE, CHAT_BLUE = "#E5484D", "#2EAA5A", "#FFFFFF", "#1E88E5"


def svg(folder, name, body, size=64, w=None, h=None, view=None):
    w, h = w or size, h or size
    view = view or f"0 0 {w * 64 // size if size != w else 64} {h * 64 // size if size != h else 64}"
    text = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="{view}">\n'
            f'{body}\n</svg>\n')
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name + ".svg"), "w") as f:
        f.write(text)


def line(color, width=4, fill="none"):
    return (f'fill="{fill}" stroke="{color}" stroke-width="{width}" '
            f'stroke-linecap="round" stroke-linejoin="round"')


# ----- glyphs on a 64-unit canvas -----

def people(c):
    return (f'<g {line(c)}><circle cx="26" cy="22" r="9"/><path d="M10 52c0-9 7-15 16-15s16 6 16 15"/>'
            f'<path d="M40 14.5a8 8 0 0 1 0 15"/><path d="M46 38c5 2 8 7 8 14"/></g>')


def bubble(c, inner=""):
    return (f'<g {line(c)}><path d="M14 12h36a6 6 0 0 1 6 6v22a6 6 0 0 1-6 6H30l-12 9v-9h-4a6 6 0 0 1-6-6V18'
            f'a6 6 0 0 1 6-6z"/></g>{inner}')


def dots(c):
    return f'<g fill="{c}"><circle cx="21" cy="29" r="3"/><circle cx="32" cy="29" r="3"/><circle cx="43" cy="29" r="3"/></g>'


def camera(c):
    return (f'<g {line(c)}><rect x="8" y="18" width="34" height="28" rx="6"/>'
            f'<path d="M42 28l14-8v24l-14-8z"/></g>')


def split(c):
    return f'<g {line(c)}><rect x="8" y="12" width="48" height="40" rx="6"/><path d="M32 12v40"/></g>'


def hand(c, fill="none"):
    return (f'<path {line(c, 4, fill)} d="M22 34V17a4 4 0 0 1 8 0v13V12a4 4 0 0 1 8 0v18V15a4 4 0 0 1 8 0v17'
            f'V22a4 4 0 0 1 8 0v16c0 11-8 20-19 20c-7 0-11-3-15-9l-9-13a4 4 0 0 1 6-5l5 5z"/>')


def grid(c, cols, rows):
    x0, y0, w, h = 6, 10, 52, 44
    thin = 4 if cols * rows <= 9 else (3 if cols <= 4 else 2.5)
    parts = [f'<rect x="{x0}" y="{y0}" width="{w}" height="{h}" rx="6" {line(c)}/>']
    inner = []
    for i in range(1, cols):
        x = x0 + w * i / cols
        inner.append(f'M{x:.2f} {y0}v{h}')
    for j in range(1, rows):
        y = y0 + h * j / rows
        inner.append(f'M{x0} {y:.2f}h{w}')
    if inner:
        parts.append(f'<path {line(c, thin)} d="{" ".join(inner)}"/>')
    return "".join(parts)


def bell(c, width=4):
    return (f'<g {line(c, width)}><path d="M18 44V30a14 14 0 0 1 28 0v14l4 5H14z"/>'
            f'<path d="M27 54a5 5 0 0 0 10 0"/><path d="M32 12v4"/></g>')


def question(c, width=4):
    return (f'<path {line(c, width)} d="M25 23a7 7 0 1 1 10 6.3c-2 1-3 2.4-3 4.7v1"/>'
            f'<circle cx="32" cy="41.5" r="2.6" fill="{c}"/>')


def main():
    # The floating share toolbar (light bar): dark lines, blue on hover, a tinted hand when raised.
    for name, glyph in (("userList", people), ("chat", lambda c: bubble(c, dots(c))), ("video", camera),
                        ("splitScreen", split), ("handsUp", hand)):
        svg(QUILLO, f"ovui_screenShare_btn_{name}_normal", glyph(DARK))
        svg(QUILLO, f"ovui_screenShare_btn_{name}_hover", glyph(BLUE))
    svg(QUILLO, "ovui_screenShare_btn_handsUp_selected", hand(BLUE, "#D5E5FB"))
    svg(QUILLO, "ovui_screenShare_btn_mode_hover", f'<path {line(DARK, 5)} d="M20 26l12 12 12-12"/>')
    # The red full-screen / stop button: white lines.
    svg(QUILLO, "ovui_screenShare_btn_fullSreen",
        f'<path {line(WHITE, 5)} d="M10 24V10h14M40 10h14v14M54 40v14H40M24 54H10V40"/>')
    svg(QUILLO, "ovui_screenShare_btn_quit_fullSreen",
        f'<path {line(WHITE, 5)} d="M24 10v14H10M54 24H40V10M40 54V40h14M10 40h14v14"/>')
    svg(QUILLO, "ovui_screenShare_btn_quit_share",
        f'<g {line(WHITE, 5)}><rect x="8" y="10" width="48" height="34" rx="5"/><path d="M32 44v10M22 54h20"/>'
        f'<path d="M25 20l14 14M39 20L25 34"/></g>')

    # The layout menu's grid items: a mid grey that reads on light and dark menus.
    for n, (cols, rows) in {1: (1, 1), 2: (2, 1), 4: (2, 2), 6: (3, 2), 9: (3, 3), 16: (4, 4), 25: (5, 5),
                            36: (6, 6)}.items():
        suffix = "hover_hover" if n == 4 else "normal"
        svg(QUILLO, f"ovui_toolbar_video_layoutMenu{n}_{suffix}", grid(MENU, cols, rows))

    # The sort window.
    svg(QUILLO, "ovui_userlist_btn_search_clear",
        f'<circle cx="32" cy="32" r="26" fill="{GREY}"/><path {line(WHITE, 5)} d="M23 23l18 18M41 23L23 41"/>',
        size=40)
    svg(QUILLO, "ovui_userlist_btn_sort_search",
        f'<g {line(WHITE, 5)}><circle cx="28" cy="28" r="13"/><path d="M38 38l12 12"/></g>', size=56)
    svg(QUILLO, "ovui_userlist_btn_sort_clear",
        f'<g {line(MENU)}><path d="M12 18h40M26 18v-5h12v5M17 18l3 34a4 4 0 0 0 4 4h16a4 4 0 0 0 4-4l3-34"/>'
        f'<path d="M28 27v19M36 27v19"/></g>', size=56)
    svg(QUILLO, "ovui_userlist_btn_sort_remove",
        f'<circle cx="32" cy="32" r="24" {line("#EC4B4B", 6)}/><path {line("#EC4B4B", 6)} d="M21 32h22"/>', size=24)
    svg(QUILLO, "ovui_userlist_btn_empty",
        f'<rect x="24" y="8" width="70" height="64" rx="8" fill="#8A94A6" fill-opacity="0.12" stroke="#A3ACBA" stroke-width="3"/>'
        f'<g fill="#A3ACBA"><circle cx="40" cy="24" r="5"/><circle cx="40" cy="40" r="5" fill-opacity="0.6"/>'
        f'<circle cx="40" cy="56" r="5" fill-opacity="0.35"/></g>'
        f'<path {line("#A3ACBA", 3)} d="M52 24h28"/><path {line("#A3ACBA", 3)} stroke-opacity="0.6" stroke-dasharray="4 6"'
        f' d="M52 40h28"/><path {line("#A3ACBA", 3)} stroke-opacity="0.35" stroke-dasharray="4 6" d="M52 56h28"/>',
        w=118, h=80, size=64, view="0 0 118 80")

    # The meeting information and the tips.
    svg(QUILLO, "ovui_meetinginfo_btn_oval_help", f'<circle cx="32" cy="32" r="26" {line(MENU, 5)}/>' + question(MENU, 5),
        size=30)
    svg(QUILLO, "ovui_meetingInfo_copyInvite_light_",
        f'<g {line(BLUE)}><rect x="22" y="22" width="32" height="34" rx="6"/>'
        f'<path d="M42 22v-6a6 6 0 0 0-6-6H16a6 6 0 0 0-6 6v22a6 6 0 0 0 6 6h6"/></g>', size=32)
    svg(QUILLO, "ovui_tip_success_fault",
        f'<circle cx="32" cy="32" r="28" fill="{GREEN}"/><path {line(WHITE, 6)} d="M19 33l9 9 17-18"/>', size=40)
    svg(QUILLO, "ovui_tip_faile_fault",
        f'<circle cx="32" cy="32" r="28" fill="{RED}"/><path {line(WHITE, 6)} d="M22 22l20 20M42 22L22 42"/>', size=40)

    # The chat: tabs in grey and blue, the system notice's badge, the picked mark, the file and fold buttons.
    for state, c in (("normal", MENU), ("selected", CHAT_BLUE)):
        svg(CHAT, f"mui_group_chat_tab_icon_{state}", bubble(c, dots(c)), size=60)
        svg(CHAT, f"mui_ask_chat_tab_icon_{state}",
            bubble(c, f'<g transform="translate(0 -3)">{question(c, 4)}</g>'), size=60)
        svg(CHAT, f"mui_system_noti_tab_icon_{state}", bell(c), size=60)
    svg(CHAT, "mui_system_notify_icon",
        f'<circle cx="32" cy="32" r="30" fill="{CHAT_BLUE}"/><g transform="translate(9.6 9.6) scale(0.7)">'
        f'{bell(WHITE, 5)}</g>', size=60)
    svg(CHAT, "mui_selected_icon", f'<path {line(CHAT_BLUE, 8)} d="M12 34l13 13 27-28"/>', size=20)
    svg(CHAT, "mui_file",
        f'<g {line(MENU)}><path d="M8 18a6 6 0 0 1 6-6h12l6 7h18a6 6 0 0 1 6 6v21a6 6 0 0 1-6 6H14a6 6 0 0 1-6-6z"/>'
        f'<path d="M32 28v16M24 36h16"/></g>', size=52)
    svg(CHAT, "mui_zhankai", f'<path {line(MENU, 8)} d="M16 40l16-16 16 16"/>', size=20)


if __name__ == "__main__":
    main()
