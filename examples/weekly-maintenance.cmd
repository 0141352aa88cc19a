#CUPS-COMMAND
# SPDX-License-Identifier: Apache-2.0
# Weekly maintenance: clean the black nozzles, check them, align the heads.
Clean black
PrintSelfTestPage
PrintAlignmentPage 1
SetAlignment 2 5
ReportLevels
