#!/usr/bin/env python3
# Writes the game's two screen files, data/GWWELCOM.SCR and data/GWICK.HLP,
# from the texts below. In the texts "^A" stands for the attribute-code lead
# byte 0x01 (followed by its letter or digit); lines end in CR LF. Every page
# must fit an 80x24 screen: at most 79 visible columns a line (the 80th would
# make some terminals wrap) and few enough lines that the door's own pager
# never has to cut a page in the middle.
#
#   python3 tools/make_game_screens.py      (from the top of the tree)

import os
import re
import sys

WELCOME = r"""
^AH^AB   .-----------------------------------------------------------------.
^AH^AB   |^AN                                                                 ^AH^AB|
^AH^AB   |^AN           ^AH^AY*   G L I M M R    W I C K   *^AN                        ^AH^AB|
^AH^AB   |^AN                                                                 ^AH^AB|
^AH^AB   |^AN        ^AC a word-puzzle game for every node of this board^AN         ^AH^AB|
^AH^AB   |^AN                                                                 ^AH^AB|
^AH^AB   '-----------------------------------------------------------------'^AN

^AG   Guess the letters of a hidden phrase, one at a time, against the clock.
^AG   Every letter you uncover scores points; the first guess that uncovers
^AG   nothing ends your play.  Uncover the last letter and the phrase is
^AG   yours, with a bonus on top.

^AG   All callers play on the same board: a phrase left half done by one
^AG   caller waits for the next, and the solved ones list who cracked them.
^AG   Scores run by the month, and the best of them make the monthly report.

^AW   At the menu press ^AH^AWH^AN^AW for help, or just press ^AH^AWEnter^AN^AW to start playing.
^AW   ^AH^AWCtrl-P^AN^AW sends a message to another node, ^AH^AWCtrl-U^AN^AW shows who is on.^AN
"""

HELP = r"""^AL^AH^AY                     Glimmr Wick - how to play^AN
^AH^AB-------------------------------------------------------------------------------^AN
^AW The board holds numbered phrases.  Each is a sentence with its letters
^AW hidden as ^AH^AW_^AN^AW marks; spaces, digits and punctuation are shown from the start.
^AW Pick a phrase, then guess one letter at a time.  Each guess has its own
^AW countdown: when it runs out, the play is over.

^AH^AC The main menu^AN
^AH^AW  #^AN^AG      type a phrase number and Enter to play that phrase
^AH^AW  P^AN^AG      Play Next: the next unsolved phrase after the last one you played
^AH^AW  Enter^AN^AG  the same as P
^AH^AW  N^AN^AG      New Phrase: puts a fresh phrase on the board and plays it
^AH^AW  R^AN^AG      Replay Phrase: have another go at the phrase you played last
^AH^AW  L^AN^AG      List Phrases: every phrase on the board, and who is playing it
^AH^AW  D^AN^AG      Phrases Done: the solved phrases with the callers who solved them
^AH^AW  S^AN^AG      Scores: this month's score report
^AH^AW  M^AN^AG      Last Month Report: how last month ended
^AH^AW  C^AN^AG      Check Game Configuration: the numbers this board plays by
^AH^AW  X^AN^AG      eXpert mode: a one-line prompt instead of the menu (X again undoes it)
^AH^AW  ?^AN^AG      shows the full menu once while you are in expert mode
^AH^AW  H^AN^AG      this help            ^AH^AWQ^AN^AG  Quit Game: back to the board
^AP^AL^AH^AY                     Glimmr Wick - scoring^AN
^AH^AB-------------------------------------------------------------------------------^AN
^AW Every letter a guess uncovers scores points; a letter found three times
^AW pays three times.  A guess that uncovers nothing ends the play: a letter
^AW not in the phrase, a letter already shown, or the countdown running out.
^AW Uncover the last letter and you solve the phrase: a solve bonus, a bigger
^AW bonus when you solved it in one try from a blank board, and an extra play
^AW when enough of your guesses in that play were right.  The C key shows the
^AW points and limits of this board.  You get a few plays each day you call;
^AW unused plays wait for you, up to a daily limit on plays started.
^AW A phrase being played on another node is closed until that play ends.
^AH^AW Ctrl-P^AN^AG sends a one-line message to another node; ^AH^AWCtrl-U^AN^AG shows who is on.
"""

ATTRIBUTE_LETTERS = set("KBGCRMYWHIN-_01234567LP")


def encode(text):
    """The screen text as the bytes of the file."""
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return ("\r\n".join(lines) + "\r\n").replace("^A", "\x01").encode("ascii")


def check(name, data):
    """Refuses a screen that would not fit or holds an unknown code."""
    text = data.decode("ascii")
    for code in re.findall("\x01(.)", text, re.S):
        if code.upper() not in ATTRIBUTE_LETTERS:
            sys.exit("%s: unknown attribute code %r" % (name, code))
    for page_number, page in enumerate(re.split("\x01[Pp]", text), 1):
        lines = page.split("\r\n")
        # 22 lines leave the 23rd for the door's own prompt after the page.
        if len(lines) - 1 > 22:
            sys.exit("%s: page %d has %d lines" % (name, page_number, len(lines) - 1))
        for line in lines:
            visible = re.sub("\x01.", "", line, flags=re.S)
            if len(visible) > 79:
                sys.exit("%s: line too wide (%d): %r" % (name, len(visible), visible))


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for name, text in (("GWWELCOM.SCR", WELCOME), ("GWICK.HLP", HELP)):
        data = encode(text)
        check(name, data)
        with open(os.path.join(top, "data", name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
