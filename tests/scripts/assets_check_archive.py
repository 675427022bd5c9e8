#!/usr/bin/python3
"""Checks an asset archive against the fixed table of entry positions.

usage: assets_check_archive.py ARCHIVE.zip
Exits non-zero and prints every difference when an entry is missing or misplaced.
Patterns (fnmatch) stand where the table leaves a name open: the font files, the two
logos of the second brand, the feature data file and the SVG pictures.
"""
import fnmatch
import sys
import zipfile

IMG = "assets/img/"
HTML = ["ExportPageHelpText_EN.html", "FilterDesignPageHelpText_EN.html", "MeasurementsPageHelpText_EN.html",
        "MicConfigPageHelpText_EN.html", "OutputConfigPageHelpText_EN.html", "SoundSystemConfigHelpText_EN.html",
        "StartPageHelpText_EN.html", "SoundSystemConfigHelpTextTrevane_EN.html"]
SIX = ["ExportPageHelpText_EN.html", "FilterDesignPageHelpText_EN.html", "MeasurementsPageHelpText_EN.html",
       "MicConfigPageHelpText_EN.html", "OutputConfigPageHelpText_EN.html", "SoundSystemConfigHelpText_EN.html"]
for brand in ("VESKO_", "Brontel_", "Quastor_"):
    HTML += [brand + p for p in SIX]
HTML += ["FULL_" + p for p in ("FilterDesignPageHelpText_EN.html", "MeasurementsPageHelpText_EN.html",
                               "OutputConfigPageHelpText_EN.html", "SoundSystemConfigHelpText_EN.html")]
HTML += ["SL_" + p for p in ("FilterDesignPageHelpText_EN.html", "MeasurementsPageHelpText_EN.html",
                             "MicConfigPageHelpText_EN.html", "OutputConfigPageHelpText_EN.html",
                             "SoundSystemConfigHelpText_EN.html")]
HTML += ["Container.html", "boxStyles.css", "fontStyles.css"]
MICS = ["Vesko_AVRMicCal.txt", "Vesko_AVRMicCal2.txt", "Brontel_AVRMicCal.txt", "Brontel_AVRMicCal2.txt",
        "CalbrinMicCalOA.txt", "Quastor_AVRMicCal.txt", "Quastor_AVRMicCal2.txt", "Ultrem_Mic_Correction.txt",
        "Yorskmic_cal.txt"]

EXPECTED = ["assets/fonts/*.ttf"] * 4
EXPECTED += sorted("assets/html/" + n for n in HTML)
EXPECTED += [IMG + "Logo.png", IMG + "Logos/Trevane/*.png", IMG + "Logos/Trevane/*.png", IMG + "Logos/Vesko/VESKO.png"]
EXPECTED += [IMG + n for n in (
    "back.png", "button-play.png", "button-stop.png", "chart/link-button.png", "chart/unlink-button-over.png",
    "chart/unlink-button.png", "checkbox-false-disabled.png", "checkbox-false.png", "checkbox-true-disabled.png",
    "checkbox-true.png", "clear.png", "coaster-knob-left.png", "coaster-knob-right.png",
    "tunvik.png", "tunvik_LE.png",
    "error.png", "export.png", "forward.png", "graph.png", "impulse-icon.png", "link-arrow.png", "linked.png",
    "measurement_tape.png")]
EXPECTED += [IMG + "measurements/controls/" + n for n in
             ("delete-down.png", "delete-normal.png", "delete-over.png", "pointer.png")]
EXPECTED += [IMG + "measurements/microphone/" + n for n in
             ("hot-mic-active.png", "hot-mic.png", "micro-failed.png", "micro-invisible.png", "micro-measuring.png",
              "micro-passed.png", "micro-processing.png", "micro-ready.png")]
for room in ("auditorium", "chair", "sofa"):
    EXPECTED += [IMG + "measurements/stereo/%s/%s%s.png" % (room, room, s) for s in ("-front", "-icon", "-top", "")]
EXPECTED += [IMG + n for n in (
    "mic.png", "move-big.png", "move.png", "passed.png", "project.png", "projections.png",
    "remove-channel-down.png", "remove-channel-hover.png", "remove-channel-normal.png", "results.png",
    "speaker_icon.png", "spectrum-icon.png", "start.png", "stop.png", "trashcan_full.png", "upload.png",
    "volume_icon.png", "warning_icon.png")]
for button in ("cl", "max", "min"):
    EXPECTED += [IMG + "window_button_%s%s.png" % (button, s) for s in ("", "_mousedown", "_mouseover")]
EXPECTED += [IMG + "zoom_minus_blue.png", "assets/languages/en_us_generated.txt", "assets/*"]
EXPECTED += sorted("assets/miccalfiles/" + n for n in MICS)
EXPECTED += ["assets/svg/*.svg"] * 6
EXPECTED += ["assets/targets/Quastor/Wendel_default_curve.txt", "assets/targets/Ultrem/Marvola_EQ_Target_Curve.txt",
             "assets/targets/Ultrem/Marvola_EQ_Target_Curve_LE.txt"]

FIXED = {4: "assets/html/Brontel_ExportPageHelpText_EN.html", 42: IMG + "Logo.png",
         59: IMG + "tunvik.png", 60: IMG + "tunvik_LE.png", 111: IMG + "window_button_cl.png",
         120: IMG + "zoom_minus_blue.png", 121: "assets/languages/en_us_generated.txt"}


def main():
    problems = []
    if len(EXPECTED) != 141:
        problems.append("table has %d rows" % len(EXPECTED))
    for pos, name in FIXED.items():
        if EXPECTED[pos] != name:
            problems.append("table row %d is %s, not %s" % (pos, EXPECTED[pos], name))
    with zipfile.ZipFile(sys.argv[1]) as z:
        infos = z.infolist()
        names = [i.filename for i in infos]
        if z.comment:
            problems.append("archive has a comment")
        for i in infos:
            if i.flag_bits & 0x1:
                problems.append("%s is encrypted" % i.filename)
            if i.compress_type not in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
                problems.append("%s: compression %d" % (i.filename, i.compress_type))
        bad = z.testzip()
        if bad:
            problems.append("%s fails its CRC" % bad)
    if len(names) != len(EXPECTED):
        problems.append("archive has %d entries, table %d" % (len(names), len(EXPECTED)))
    for pos, (got, want) in enumerate(zip(names, EXPECTED)):
        if not fnmatch.fnmatchcase(got, want):
            problems.append("position %d: %s, expected %s" % (pos, got, want))
    if len(set(names)) != len(names):
        problems.append("duplicate entry names")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
