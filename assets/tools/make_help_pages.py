#!/usr/bin/python3
"""Writes the help pages of assets/html from the texts below.

One text per page of the workflow; the brand pages name the brand's processor, the
"FULL_" pages add the settings of the full edition and the "SL_" pages describe the
simplified set-up. Run it after changing a text and commit the result.
"""
import html
import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "html")

TOPICS = {
    "StartPage": ("Project", [
        "A project holds everything about one listening room: the sound system, the microphone, the measurements, "
        "the targets and the filters. Start a new project or open a saved one (*.hprj).",
        "The pages on the left lead you from the sound system to the export of the filters. You can go back to any "
        "page; later pages keep their results until the data they depend on changes.",
        "Save the project from time to time. A project file can be opened again on another computer.",
    ]),
    "SoundSystemConfig": ("Sound system", [
        "Connect {device} and the computer to the same network, or select the sound card of the computer. "
        "Press 'Rescan devices...' when the device is not listed.",
        "Choose the speaker configuration that matches the loudspeakers in the room. Every channel you choose "
        "is measured and corrected.",
        "The sample rates of playback and recording are set from the device; filters are created for every "
        "sample rate that the device supports.",
    ]),
    "SoundSystemConfigTrevane": ("Sound system", [
        "Connect the processor and the computer to the same network. The processor appears in the list once it has "
        "been found; press 'Rescan devices...' when it does not.",
        "The channel layout is read from the processor: the names, the subwoofers and the groups of channels need "
        "no further choice here.",
    ]),
    "MicConfig": ("Mic config", [
        "Connect the measurement microphone and select its input. A USB measurement microphone is recommended; "
        "the built-in microphone of a laptop is not suitable.",
        "Select the calibration file of your microphone. The file lists the microphone's deviation from a flat "
        "response as rows of frequency in Hz and level in dB; it is applied to every new measurement.",
        "When {device} reports a calibration of its own microphone, it is loaded automatically.",
    ]),
    "OutputConfig": ("Output & Levels", [
        "Play the test signal on each channel and adjust the input gain and the output volume until the level bars "
        "reach the green area.",
        "Too low a level makes the measurement noisy; a level in the red area clips the recording. Keep the volume "
        "at a comfortable listening level.",
        "Check that every loudspeaker plays when its channel is selected, and that the channel map matches the "
        "placement of the loudspeakers.",
    ]),
    "Measurements": ("Measurements", [
        "Select the listening area, place the microphone at the highlighted position and press 'Start'. "
        "The first measurement must be taken in the main listening position.",
        "Keep the room quiet while the test signals play. Point the microphone at the ceiling at ear height.",
        "Move the microphone to the next highlighted position after each measurement. More positions give a "
        "correction that holds for the whole listening area.",
    ]),
    "FilterDesign": ("Filter Design", [
        "The charts show the measured response of each channel together with its target curve. Drag the "
        "breakpoints of the target to change it, or use 'Auto Target' to start again from the proposed target.",
        "Press the optimize button to create the correction filters. The filters are created for every sample rate "
        "of the project.",
        "Targets can be saved to a file and loaded into other channels or projects.",
    ]),
    "Export": ("Export", [
        "Drag the filter set onto a slot of {device} to load it. The progress of the transfer is shown below the "
        "slots.",
        "A slot that holds filters can be emptied by dragging its filter set onto the recycle bin.",
        "The filters are kept in the project: you can load them again at any time.",
    ]),
}

EXTRA = {
    "FULL_": "The full edition also lets you set the filter sample rates, the crossover frequencies and the delay "
             "and gain of every channel by hand.",
    "SL_": "In the simplified set-up the channel layout, the listening area and the target curves are chosen for "
           "you; only the steps on this page need your attention.",
}

BRANDS = {"": "the audio processor", "VESKO_": "the VESKO processor", "Brontel_": "the Brontel processor",
          "Quastor_": "the Quastor processor"}

PAGES = [("", t) for t in ("Export", "FilterDesign", "Measurements", "MicConfig", "OutputConfig",
                           "SoundSystemConfig", "StartPage", "SoundSystemConfigTrevane")]
PAGES += [(b, t) for b in ("VESKO_", "Brontel_", "Quastor_")
          for t in ("Export", "FilterDesign", "Measurements", "MicConfig", "OutputConfig", "SoundSystemConfig")]
PAGES += [("FULL_", t) for t in ("FilterDesign", "Measurements", "OutputConfig", "SoundSystemConfig")]
PAGES += [("SL_", t) for t in ("FilterDesign", "Measurements", "MicConfig", "OutputConfig", "SoundSystemConfig")]


def file_name(prefix, topic):
    if topic == "SoundSystemConfig":
        base = "SoundSystemConfigHelpText"
    elif topic == "SoundSystemConfigTrevane":
        base = "SoundSystemConfigHelpTextTrevane"
    elif topic == "StartPage":
        base = "StartPageHelpText"
    else:
        base = topic + "PageHelpText"
    return prefix + base + "_EN.html"


def page(prefix, topic):
    title, paragraphs = TOPICS[topic]
    device = BRANDS.get(prefix, BRANDS[""])
    body = [p.replace("{device}", device) for p in paragraphs]
    if prefix in EXTRA:
        body.append(EXTRA[prefix])
    lines = ["<!DOCTYPE html>", "<html lang=\"en\">", "<head>", "<meta charset=\"utf-8\">",
             "<title>%s</title>" % html.escape(title),
             "<link rel=\"stylesheet\" href=\"fontStyles.css\">",
             "<link rel=\"stylesheet\" href=\"boxStyles.css\">", "</head>", "<body>",
             "<div class=\"helpbox\">", "<h1>%s</h1>" % html.escape(title)]
    lines += ["<p>%s</p>" % html.escape(p, quote=False) for p in body]
    lines += ["</div>", "</body>", "</html>", ""]
    return "\n".join(lines)


CONTAINER = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Help</title>
<link rel="stylesheet" href="fontStyles.css">
<link rel="stylesheet" href="boxStyles.css">
</head>
<body>
<div class="helpbox" id="content"></div>
</body>
</html>
"""

BOX_CSS = """body { margin: 0; padding: 0; background: #ffffff; }
.helpbox { margin: 12px; padding: 8px 16px; border: 1px solid #e2e6ea; border-radius: 6px; background: #f7f8f9; }
.helpbox p { margin: 0 0 10px 0; }
"""

FONT_CSS = """body { font-family: "DejaVu Sans", "Liberation Sans", sans-serif; font-size: 13px; color: #3a3f44; }
h1 { font-size: 17px; font-weight: bold; color: #2e7cd6; margin: 6px 0 10px 0; }
"""


def main():
    os.makedirs(OUT, exist_ok=True)
    files = {file_name(p, t): page(p, t) for p, t in PAGES}
    files["Container.html"] = CONTAINER
    files["boxStyles.css"] = BOX_CSS
    files["fontStyles.css"] = FONT_CSS
    assert len(files) == 38, len(files)
    for name, textValue in files.items():
        with open(os.path.join(OUT, name), "w", encoding="utf-8", newline="\n") as f:
            f.write(textValue)


if __name__ == "__main__":
    main()
