"""The chart of the end-to-end scrape benchmark, two panels over the same users: median scrape
time and mean CPU time per scrape, both axes logarithmic, for mailtally and the floor, text and
gzip. A small self-contained SVG."""

import math

WIDTH, PANEL_HEIGHT = 560, 330
LEFT, RIGHT, TOP, BOTTOM = 64, 150, 36, 48
SERIES = (
    ("text", "mailtally", "#1f5fa8", ""),
    ("text", "floor", "#1f5fa8", "6 4"),
    ("gzip", "mailtally", "#c4571b", ""),
    ("gzip", "floor", "#c4571b", "6 4"),
)
# Each panel: its title and the seconds it plots for mailtally and for the floor.
PANELS = (
    ("Scrape time (median) against users", lambda c: c.median, lambda c: c.floor_median),
    ("CPU time per scrape (mean) against users", lambda c: c.cpu, lambda c: c.floor_cpu),
)


def decades(low, high):
    first, last = math.floor(math.log10(low)), math.ceil(math.log10(high))
    if first == last:
        last += 1
    return first, last


def ms_label(ms):
    if ms >= 1000:
        return f"{ms / 1000:g} s"
    return f"{ms:g} ms"


def users_label(users):
    if users >= 1000000:
        return f"{users // 1000000:g}M"
    return f"{users // 1000:g}k" if users >= 1000 else str(users)


def panel(out, top, title, cases, mailtally_seconds, floor_seconds):
    users = sorted({c.users for c in cases})
    # A mean below one clock tick reads as zero; the log scale starts at a tenth of a millisecond.
    times = [max(0.1, s(c) * 1000) for c in cases for s in (mailtally_seconds, floor_seconds)]
    x_first, x_last = decades(min(users), max(users))
    y_first, y_last = decades(min(times), max(times))
    plot_w, plot_h = WIDTH - LEFT - RIGHT, PANEL_HEIGHT - TOP - BOTTOM
    plot_top = top + TOP

    def x_of(n):
        return LEFT + plot_w * (math.log10(n) - x_first) / (x_last - x_first)

    def y_of(ms):
        ms = max(ms, 0.1)
        return plot_top + plot_h * (1 - (math.log10(ms) - y_first) / (y_last - y_first))

    out.append(f'<text x="{LEFT}" y="{top + 20}" font-size="14">{title}</text>')
    for exponent in range(y_first, y_last + 1):
        y = y_of(10 ** exponent)
        out.append(f'<line x1="{LEFT}" y1="{y:.1f}" x2="{LEFT + plot_w}" y2="{y:.1f}" '
                   f'stroke="#ddd"/>')
        out.append(f'<text x="{LEFT - 6}" y="{y + 4:.1f}" text-anchor="end">'
                   f'{ms_label(10 ** exponent)}</text>')
    for exponent in range(x_first, x_last + 1):
        x = x_of(10 ** exponent)
        out.append(f'<line x1="{x:.1f}" y1="{plot_top}" x2="{x:.1f}" y2="{plot_top + plot_h}" '
                   f'stroke="#ddd"/>')
        out.append(f'<text x="{x:.1f}" y="{plot_top + plot_h + 16}" text-anchor="middle">'
                   f'{users_label(10 ** exponent)}</text>')
    out.append(f'<text x="{LEFT + plot_w / 2:.1f}" y="{top + PANEL_HEIGHT - 10}" '
               f'text-anchor="middle">users (log scale)</text>')
    out.append(f'<rect x="{LEFT}" y="{plot_top}" width="{plot_w}" height="{plot_h}" fill="none" '
               f'stroke="#888"/>')
    for index, (fmt, server, colour, dash) in enumerate(SERIES):
        seconds = mailtally_seconds if server == "mailtally" else floor_seconds
        points = [(x_of(c.users), y_of(1000 * seconds(c)))
                  for c in sorted(cases, key=lambda c: c.users) if c.format == fmt]
        if not points:
            continue
        dashing = f' stroke-dasharray="{dash}"' if dash else ""
        path_points = " ".join(f"{x:.1f},{y:.1f}" for x, y in points)
        out.append(f'<polyline points="{path_points}" fill="none" stroke="{colour}" '
                   f'stroke-width="2"{dashing}/>')
        for x, y in points:
            out.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="3" fill="{colour}"/>')
        legend_y = plot_top + 12 + 20 * index
        legend_x = LEFT + plot_w + 14
        out.append(f'<line x1="{legend_x}" y1="{legend_y - 4}" x2="{legend_x + 24}" '
                   f'y2="{legend_y - 4}" stroke="{colour}" stroke-width="2"{dashing}/>')
        out.append(f'<text x="{legend_x + 30}" y="{legend_y}">{server}, {fmt}</text>')


def write(path, cases):
    charted = [c for c in cases if c.format in ("text", "gzip")]
    if not charted:
        return
    height = PANEL_HEIGHT * len(PANELS)
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{height}" '
           f'viewBox="0 0 {WIDTH} {height}" font-family="sans-serif" font-size="12">',
           f'<rect width="{WIDTH}" height="{height}" fill="white"/>']
    for index, (title, mailtally_seconds, floor_seconds) in enumerate(PANELS):
        panel(out, index * PANEL_HEIGHT, title, charted, mailtally_seconds, floor_seconds)
    out.append("</svg>")
    with open(path, "w") as svg:
        svg.write("\n".join(out) + "\n")
