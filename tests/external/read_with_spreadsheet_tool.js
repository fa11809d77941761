// Reads the golden export files with a widely used spreadsheet library and
// checks that it sees the values the program exported. Exits 1 on a
// difference.
const XLSX = require('xlsx');
const fs = require('fs');
const path = require('path');
const golden = process.argv[2];
const expected = [
  ["Ann 'Al' Lee", 1234.5, "42", "12/24/2026", 2469, "First line\u0011second line"],
  ["back\\slash", -17.25, "", "1/2/1999", -34.5, ""],
  ["Zed", "", "7", "", "", ""],
];
let failed = false;
function check(file, rows, raw) {
  // CSV has no types: read as text, the way the file holds it.
  const wb = XLSX.read(fs.readFileSync(path.join(golden, file)), {type: 'buffer', raw: !!raw});
  const got = XLSX.utils.sheet_to_json(wb.Sheets[wb.SheetNames[0]], {header: 1, raw: true, defval: ''});
  const a = JSON.stringify(got), b = JSON.stringify(rows);
  if (a !== b) {
    console.log(file + ": read " + a + "\n  expected " + b);
    failed = true;
  } else {
    console.log(file + ": same values");
  }
}
check('sample.asc', [["Ann 'Al' Lee", "1234.50", "42", "12/24/2026", "2469.00", "First line\u0011second line"],
                     ["back\\slash", "-17.25", "", "1/2/1999", "-34.50", ""],
                     ["Zed", "", "7", "", "", ""]], true);
check('sample.dif', expected);
// dBASE II keeps the double quote and names its columns in the header row.
check('sample.dbf', [["Name", "Amount:in:", "Code", "Due:date", "Total", "Notes"],
                     ["Ann \"Al\" Lee"].concat(expected[0].slice(1)), expected[1], expected[2]]);
process.exit(failed ? 1 : 0);
