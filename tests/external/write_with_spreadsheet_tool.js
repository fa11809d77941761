// Writes the CSV and DIF fixtures of tests/interchange/golden/ with a widely used
// spreadsheet library (run by hand: node write_with_spreadsheet_tool.js in an
// empty folder with the xlsx package installed, then copy the two files).
const XLSX = require('xlsx');
const fs = require('fs');
function write(rows, type, file) {
  const wb = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(wb, XLSX.utils.aoa_to_sheet(rows), "S");
  fs.writeFileSync(file, XLSX.write(wb, {bookType: type, type: 'string'}));
}
write([["Name","Amount","Note"],["Ann, J.",12.5,"say \"hi\""],["'tis",-3,"two\nlines"],["Zed",1.5e20,"end"]], 'csv', 'written_by_spreadsheet.csv');
write([["Name","Amount","Note"],["Ann, J.",12.5,"say \"hi\""],["'tis",-3,"two lines"],["Zed",1.5e20,"end"]], 'dif', 'written_by_spreadsheet.dif');
