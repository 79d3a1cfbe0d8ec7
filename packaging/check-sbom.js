// Validates bills of materials against the CycloneDX 1.5 JSON schema with the CycloneDX
// project's own library (and its JSON-schema dependencies), checks that each has the minimum
// elements that the NTIA names, and prints what the caller checks against the downloads and
// the build's system. A bill must have: a timestamp, authors, a supplier, the tool that wrote
// it, a main component with supplier, name, version, package URL, SHA-256 and licence; for
// every other component a supplier, name, version and package URL; and a dependency graph
// with an entry for every component, that names only components of the bill, that reaches
// every component from the main one, and whose completeness the bill states once.
//
// Printed, one line each, a line's last field being an SPDX expression that may hold blanks:
//   FILE time TIMESTAMP
//   FILE graph AGGREGATE                          (how complete the dependency graph is)
//   FILE made-by SUPPLIER|AUTHOR|TOOL-GROUP/TOOL-NAME@TOOL-VERSION
//   FILE main NAME VERSION PURL SHA256 LICENCE
//   FILE holds|loads NAME VERSION PURL LICENCE   (holds: part of the main component)
//   FILE source NAME ANCESTOR VERSION PURL FILE SHA256   (what a component was built from)
//   FILE needs FROM-NAME TO-NAME                  (an edge of the dependency graph)
//   FILE tool NAME VERSION PURL                   (a tool of the build)
// Usage: node check-sbom.js NODE_MODULES FILE...
'use strict';
const fs = require('fs');
const path = require('path');
const [modules, ...files] = process.argv.slice(2);
const cdx = require(path.join(path.resolve(modules), '@cyclonedx/cyclonedx-library'));
// The library names the schema's versions by their strings.
const validator = new cdx.Validation.JsonStrictValidator('1.5');

function check(file, bom) {
  const errors = [];
  const need = (value, what) => {
    if (value === undefined || value === null || value === '' || (Array.isArray(value) && !value.length)) {
      errors.push(`no ${what}`);
    }
  };
  const meta = bom.metadata || {};
  need(meta.timestamp, 'timestamp');
  need(meta.authors, 'authors');
  need(meta.supplier && meta.supplier.name, 'supplier');
  const tools = (meta.tools && meta.tools.components) || [];
  need(tools, 'tool that wrote the bill');
  const main = meta.component || {};
  const licence = (c) => (c.licenses || []).map((l) => l.expression || (l.license && l.license.id)).join(' AND ');
  for (const field of ['name', 'version', 'purl', 'bom-ref']) need(main[field], `main component's ${field}`);
  need(main.supplier && main.supplier.name, "main component's supplier");
  need(licence(main), "main component's licence");
  const sha = (main.hashes || []).find((h) => h.alg === 'SHA-256');
  need(sha, "main component's SHA-256");

  const held = main.components || [];
  const loaded = bom.components || [];
  const byRef = new Map([[main['bom-ref'], main]]);
  for (const c of [...held, ...loaded]) {
    for (const field of ['name', 'version', 'purl', 'bom-ref']) need(c[field], `${field} of a component`);
    need(c.supplier && c.supplier.name, `supplier of ${c.name}`);
    need(licence(c), `licence of ${c.name}`);
    if (byRef.has(c['bom-ref'])) errors.push(`two components are ${c['bom-ref']}`);
    byRef.set(c['bom-ref'], c);
  }
  const graph = new Map();
  for (const d of bom.dependencies || []) {
    if (!byRef.has(d.ref)) errors.push(`the graph names ${d.ref}, which is no component`);
    for (const to of d.dependsOn || []) {
      if (!byRef.has(to)) errors.push(`${d.ref} depends on ${to}, which is no component`);
    }
    graph.set(d.ref, d.dependsOn || []);
  }
  for (const ref of byRef.keys()) if (!graph.has(ref)) errors.push(`the graph has no entry for ${ref}`);
  const reached = new Set();
  const walk = (ref) => {
    if (reached.has(ref)) return;
    reached.add(ref);
    for (const to of graph.get(ref) || []) walk(to);
  };
  walk(main['bom-ref']);
  for (const ref of byRef.keys()) if (!reached.has(ref)) errors.push(`${ref} is not reached from the main component`);
  const graphs = (bom.compositions || []).filter((c) => (c.dependencies || []).includes(main['bom-ref']));
  if (graphs.length !== 1) errors.push('the bill does not say once how complete the dependency graph is');
  if (errors.length) return errors;

  const lines = [`time ${meta.timestamp}`, `graph ${graphs[0].aggregate}`];
  lines.push(`made-by ${meta.supplier.name}|${meta.authors.map((a) => a.name).join(',')}|` +
    tools.map((t) => `${t.group}/${t.name}@${t.version}`).join(','));
  lines.push(`main ${main.name} ${main.version} ${main.purl} ${sha.content} ${licence(main)}`);
  for (const c of held) lines.push(`holds ${c.name} ${c.version} ${c.purl} ${licence(c)}`);
  for (const c of [...held, ...loaded]) {
    for (const a of (c.pedigree && c.pedigree.ancestors) || []) {
      const hash = (a.hashes || []).find((h) => h.alg === 'SHA-256');
      const url = (a.externalReferences || []).find((r) => r.type === 'distribution');
      lines.push(`source ${c.name} ${a.name} ${a.version} ${a.purl} ${url ? url.url : '-'} ${hash ? hash.content : '-'}`);
    }
  }
  for (const c of loaded) lines.push(`loads ${c.name} ${c.version} ${c.purl} ${licence(c)}`);
  for (const [from, tos] of graph) {
    for (const to of tos) lines.push(`needs ${byRef.get(from).name} ${byRef.get(to).name}`);
  }
  for (const f of bom.formulation || []) {
    for (const t of f.components || []) lines.push(`tool ${t.name} ${t.version} ${t.purl}`);
  }
  for (const line of lines) console.log(`${file} ${line}`);
  return [];
}

(async () => {
  let failed = false;
  for (const file of files) {
    const text = fs.readFileSync(file, 'utf8');
    const error = await validator.validate(text);
    const errors = error === null ? check(file, JSON.parse(text)) : [`not valid CycloneDX 1.5: ${JSON.stringify(error)}`];
    for (const e of errors) console.error(`${file}: ${e}`);
    failed = failed || errors.length > 0;
  }
  process.exit(failed ? 1 : 0);
})().catch((error) => {
  console.error(error);
  process.exit(2);
});
