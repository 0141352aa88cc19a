SetAlignment 300 -2
SetAlignment 1-2
SetAlignment 1 2 3
SetAlignment
SetAlignment 5
SetAlignmentX 1 2
SetAlignment 99999999999 -99999999999
