// Validates bills of materials against the CycloneDX 1.5 JSON schema with the CycloneDX
// project's own library (and its JSON-schema dependencies), and prints what the caller checks
// against the system: for each file, "FILE hash SHA256" of the download that it describes,
// then "FILE component NAME PACKAGE VERSION PURL LICENCE" for each component, PACKAGE the
// Debian package that it was built from ("-" for none), LICENCE its SPDX expression, which
// may hold blanks.
// Usage: node check-sbom.js NODE_MODULES FILE...
'use strict';
const fs = require('fs');
const path = require('path');
const [modules, ...files] = process.argv.slice(2);
const cdx = require(path.join(path.resolve(modules), '@cyclonedx/cyclonedx-library'));
// The library names the schema's versions by their strings.
const validator = new cdx.Validation.JsonStrictValidator('1.5');

(async () => {
  let failed = false;
  for (const file of files) {
    const text = fs.readFileSync(file, 'utf8');
    const error = await validator.validate(text);
    if (error !== null) {
      console.error(`${file}: not valid CycloneDX 1.5: ${JSON.stringify(error)}`);
      failed = true;
      continue;
    }
    const bom = JSON.parse(text);
    for (const hash of bom.metadata.component.hashes) console.log(`${file} hash ${hash.content}`);
    for (const component of bom.components) {
      const property = (component.properties || []).find((p) => p.name === 'debian:package');
      const licence = (component.licenses || []).map((l) => l.expression || l.license.id).join(' AND ');
      console.log(
        `${file} component ${component.name} ${property ? property.value : '-'} ` +
          `${component.version} ${component.purl} ${licence}`,
      );
    }
  }
  process.exit(failed ? 1 : 0);
})().catch((error) => {
  console.error(error);
  process.exit(2);
});
