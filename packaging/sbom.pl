#!/usr/bin/perl
# Writes the bill of materials of a download in CycloneDX 1.5 JSON, with the minimum elements
# that the NTIA names: the supplier and authors (randstr's maintainer, from debian/control),
# the tool that wrote it (this script), the time of the build (SOURCE_DATE_EPOCH), the main
# component with its version, package URL, sum and licence, every other component with the
# version that dpkg has of its Debian package and that package's URL, and the whole
# dependency graph. The build tools make up the formulation.
#
# A tarball's or the zip's program holds the libraries that it links statically: they are
# the main component's own components (an assembly), and the download's licence covers them.
# A .deb's program loads its libraries from the system: they are components of their own, the
# runtime packages of the .deb's Depends and what those depend on, and not part of it.
#
# The same download gives the same bytes: the time is the sources', and the serial number is
# made from the download's sum.
#
# Every version is dpkg's, of the chroot that built the download: for a .deb, sbuild's (see
# release.sh); for the others, the release's chroot (packaging/downloads.sh).
#
# Usage, in that chroot, with DEB_VERSION, DEB_VERSION_UPSTREAM and DEB_HOST_ARCH set:
#   sbom.pl deb DOWNLOAD BUILD_DIR OUTPUT
#   sbom.pl linked DOWNLOAD BUILD_DIR OUTPUT LIBRARY...
# BUILD_DIR is the build of the download's program; each LIBRARY a file that it links with
# statically, such as libc.a, as its compiler finds it.
use strict;
use warnings;
use Digest::SHA;
use Dpkg::Control::Info;
use Dpkg::Deps;
use File::Basename;
use JSON::PP;
use POSIX qw(strftime);

my ($kind, $download, $build, $output, @libraries) = @ARGV;
die "usage: sbom.pl deb|linked DOWNLOAD BUILD_DIR OUTPUT [LIBRARY...]\n"
  unless defined $output && $kind =~ /^(deb|linked)$/;
my $here = dirname($0);
my ($version, $debVersion, $arch) = map { $ENV{$_} // die "sbom: $_ is not set\n" }
  qw(DEB_VERSION_UPSTREAM DEB_VERSION DEB_HOST_ARCH);
my $epoch = $ENV{SOURCE_DATE_EPOCH} // die "sbom: SOURCE_DATE_EPOCH is not set\n";

sub fail { die "sbom: @_\n" }

sub run {
  open my $pipe, '-|', @_ or fail "cannot run $_[0]";
  my $text = do { local $/; <$pipe> } // '';
  close $pipe or fail "@_ failed";
  $text =~ s/\n\z//;
  return $text;
}

my $native = run('dpkg', '--print-architecture');
# The distribution as package URLs name it: debian-12.
my ($release) = run('sh', '-c', '. /etc/os-release && echo "$ID-$VERSION_ID"');

my $control = Dpkg::Control::Info->new("$here/../debian/control");
my $maintainer = $control->get_source()->{Maintainer};
my ($who, $email) = $maintainer =~ /^(.*?)\s*<(.*)>$/ or fail "no maintainer in debian/control";
my $summary = ($control->get_pkg_by_idx(1)->{Description} =~ /^([^\n]*)/)[0];
my $project = { name => $who, contact => [{ email => $email }] };
my $debian = { name => 'Debian', url => ['https://www.debian.org'] };

# Percent-encoding as package URLs have it.
sub encode {
  my ($text) = @_;
  $text =~ s/([^A-Za-z0-9.\-_~])/sprintf('%%%02X', ord $1)/ge;
  return $text;
}

# A Debian package as dpkg has it: name, version, processor, source and its version.
sub installed {
  my ($name) = @_;
  # A name without a processor is this machine's package, or one for all processors.
  my @lines = split /\n/,
    run('dpkg-query', '-W', '-f=${Package} ${Version} ${Architecture} ${source:Package} ${source:Version}\n', $name);
  @lines = grep { / ($native|all) / } @lines if $name !~ /:/;
  my @fields = split / /, $lines[0] // '';
  @lines == 1 && @fields == 5 or fail "dpkg has not the package $name";
  my %package;
  @package{qw(name version arch source sourceVersion)} = @fields;
  $package{purl} = sprintf('pkg:deb/debian/%s@%s?arch=%s&distro=%s', encode($fields[0]),
    encode($fields[1]), $fields[2], $release);
  return \%package;
}

# The source package that a Debian package was built from, where it has another name or
# version, as the ancestor in its pedigree.
sub sourceOf {
  my ($package) = @_;
  return () if $package->{source} eq $package->{name} && $package->{sourceVersion} eq $package->{version};
  my $purl = sprintf('pkg:deb/debian/%s@%s?arch=source&distro=%s', encode($package->{source}),
    encode($package->{sourceVersion}), $release);
  return { type => 'library', 'bom-ref' => "source:$package->{purl}", supplier => $debian,
    name => $package->{source}, version => $package->{sourceVersion}, purl => $purl,
    description => 'the Debian source package that this package was built from' };
}

# The Debian package that holds the file, with its processor where it is another than this
# machine's.
sub packageOf {
  my ($path) = @_;
  my ($name) = split /\n/, run('bash', "$here/package-of.sh", run('readlink', '-f', $path));
  return $name;
}

# The licence of a library's package, as an SPDX expression, and what it is. glibc and the
# MinGW-w64 runtime hold files under further terms, file by file, which their packages'
# copyright files list and the notices of the downloads that hold them carry whole:
# LicenseRef-libc6-copyright and LicenseRef-mingw-w64-copyright stand for those terms.
my $gcc = 'GPL-3.0-or-later WITH GCC-exception-3.1';
my @licences = (
  [qr/^libc6(-dev)?(:|$)/, 'LGPL-2.1-or-later AND LicenseRef-libc6-copyright', 'the GNU C Library (glibc)'],
  [qr/^(libstdc\+\+6|libstdc\+\+-\d+-dev|g\+\+-mingw-w64-.*)(:|$)/, $gcc, 'the GNU C++ Library (libstdc++)'],
  [qr/^(libgcc-s1|libgcc-\d+-dev|gcc-mingw-w64-.*)(:|$)/, $gcc, 'the GCC runtime library (libgcc)'],
  [qr/^gcc-\d+-base(:|$)/, $gcc, 'the files that all of GCC\'s packages share'],
  [qr/^mingw-w64-.*-dev(:|$)/, 'ZPL-2.1 AND LicenseRef-mingw-w64-copyright', 'the MinGW-w64 runtime and winpthreads'],
);
# A cross toolchain's packages of another processor (libstdc++-12-dev-arm64-cross) are named
# as the native ones, without the suffix.
sub licence {
  my ($name) = @_;
  (my $plain = $name) =~ s/-[a-z0-9]+-cross$//;
  for (@licences) {
    return ($_->[1], $_->[2]) if $plain =~ $_->[0];
  }
  fail "no licence known for the package $name";
}

sub component {
  my ($package, $description, @properties) = @_;
  my ($licence, $what) = licence($package->{name});
  return {
    type => 'library',
    'bom-ref' => $package->{purl},
    supplier => $debian,
    name => $package->{name},
    version => $package->{version},
    description => "$what$description",
    licenses => [{ expression => $licence }],
    purl => $package->{purl},
    @properties ? (properties => [@properties]) : (),
    map { (pedigree => { ancestors => [$_] }) } sourceOf($package),
  };
}

my $compilerFile = (glob("$build/CMakeFiles/*/CMakeCXXCompiler.cmake"))[0] // fail "no compiler in $build";
my ($cxx) = run('cat', $compilerFile) =~ /^set\(CMAKE_CXX_COMPILER "(.*)"\)$/m or fail "no compiler in $build";
my ($flags) = run('cat', "$build/CMakeCache.txt") =~ /^RANDSTR_LIBRARY_FLAGS:[A-Z]*=(.*)$/m;
my @flags = split ' ', $flags // '';

my (@components, %dependsOn);
if ($kind eq 'linked') {
  # The packages of the libraries linked in, each once, with the files taken from it.
  my (%files, @order);
  for my $library (@libraries) {
    my $path = run($cxx, @flags, "-print-file-name=$library");
    -e $path or fail "$cxx does not find $library";
    my $name = packageOf($path);
    push @order, $name unless $files{$name};
    push @{ $files{$name} }, $library;
  }
  # What each kind of library needs of the others: libstdc++ the GCC runtime and the C
  # library, the GCC runtime the C library.
  my %role;
  for my $name (@order) {
    my $package = installed($name);
    my (undef, $what) = licence($package->{name});
    my $role = $what =~ /C\+\+/ ? 'c++' : $what =~ /GCC/ ? 'gcc' : 'c';
    push @{ $role{$role} }, $package->{purl};
    push @components, component($package, ', linked with: ' . join(', ', @{ $files{$name} }),
      map { { name => 'randstr:linked-file', value => $_ } } @{ $files{$name} });
    # glibc is built from glibc-source, its complete source as Debian ships it, a download
    # beside this one, which release.sh fetched by the version linked in and summed.
    if ($package->{source} eq 'glibc') {
      my $sum = $ENV{RANDSTR_GLIBC_SOURCE_SHA256} // fail "RANDSTR_GLIBC_SOURCE_SHA256 is not set";
      my $name = "glibc-source_$package->{sourceVersion}_all.deb";
      push @{ $components[-1]{pedigree}{ancestors} }, {
        type => 'file', 'bom-ref' => "source:$name", supplier => $debian,
        name => 'glibc-source', version => $package->{sourceVersion},
        purl => sprintf('pkg:deb/debian/glibc-source@%s?arch=all&distro=%s', encode($package->{sourceVersion}), $release),
        description => 'the complete source of this library, as Debian ships it',
        hashes => [{ alg => 'SHA-256', content => $sum }],
        externalReferences => [{ type => 'distribution', url => $name }],
      };
    }
  }
  my %needs = ('c++' => ['gcc', 'c'], gcc => ['c'], c => []);
  for my $role (keys %role) {
    $dependsOn{$_} = [map { @{ $role{$_} // [] } } @{ $needs{$role} }] for @{ $role{$role} };
  }
} else {
  # The runtime packages of the .deb's Depends, and what they depend on, as dpkg has them
  # for the .deb's processor.
  my %seen;
  my @work = (['randstr', run('dpkg-deb', '-f', $download, 'Depends')]);
  while (my $item = shift @work) {
    my ($who, $depends) = @$item;
    my $deps = deps_parse($depends, host_arch => $arch, reduce_arch => 1) // fail "cannot read $depends";
    for my $dep ($deps->get_deps()) {
      my @names = map { $_->{package} } ($dep->isa('Dpkg::Deps::OR') ? $dep->get_deps() : $dep);
      # Of alternatives, the one installed.
      my ($name) = grep { system('sh', '-c', 'dpkg-query -W "$1" >/dev/null 2>&1', 'sh', $_) == 0 } map { ("$_:$arch", $_) } @names;
      defined $name or fail "none of @names is installed for $arch";
      my $package = installed($name);
      push @{ $dependsOn{$who} }, $package->{purl};
      next if $seen{ $package->{purl} }++;
      push @components, component($package, ', loaded from the system');
      $components[-1]{scope} = 'required';
      $dependsOn{ $package->{purl} } //= [];
      my $next = run('dpkg-query', '-W', '-f=${Pre-Depends}, ${Depends}', $name);
      $next =~ s/^[, ]+|[, ]+$//g;
      push @work, [$package->{purl}, $next] if $next ne '';
    }
  }
}

# The download: randstr, with its sum, and the licence of all that it holds.
my $sum = Digest::SHA->new(256)->addfile($download)->hexdigest;
my $name = basename($download);
# randstr's own package URL: no registry of packages holds randstr, and Debian's archive does
# not.
my $purl = sprintf('pkg:generic/randstr@%s', encode($kind eq 'deb' ? $debVersion : $version));
my @terms = ('MIT');
if ($kind eq 'linked') {
  for my $component (@components) {
    for my $term (split / AND /, $component->{licenses}[0]{expression}) {
      push @terms, $term unless grep { $_ eq $term } @terms;
    }
  }
}
my $main = {
  type => 'application',
  'bom-ref' => 'randstr',
  supplier => $project,
  author => $who,
  name => 'randstr',
  version => $kind eq 'deb' ? $debVersion : $version,
  description => "$summary ($name)",
  hashes => [{ alg => 'SHA-256', content => $sum }],
  licenses => [{ expression => join(' AND ', @terms) }],
  purl => $purl,
  externalReferences => [
    { type => 'distribution', url => $name, comment => 'this download' },
    { type => 'distribution', url => "randstr_$debVersion.dsc",
      comment => "randstr's source package, with the files that it names" },
  ],
};
$dependsOn{randstr} //= [map { $_->{'bom-ref'} } @components];

# The tools: the compiler, its assembler and linker, CMake, and what made the archive.
my @tools = (run('sh', '-c', 'command -v "$1"', 'sh', $cxx), 'cmake');
push @tools, map { run($cxx, "-print-prog-name=$_") } qw(as ld);
push @tools, $kind eq 'deb' ? qw(dpkg-deb dh dpkg-shlibdeps) : $name =~ /\.zip$/ ? 'zip' : qw(tar gzip);
my (@applications, %tool);
for my $tool (@tools) {
  my $path = $tool =~ m{/} ? $tool : run('sh', '-c', 'command -v "$1"', 'sh', $tool);
  my $package = installed(packageOf($path));
  next if $tool{ $package->{purl} }++;
  push @applications, { type => 'application', 'bom-ref' => "build:$package->{purl}",
    name => $package->{name}, version => $package->{version}, purl => $package->{purl} };
}

sub unique {
  my %seen;
  return grep { !$seen{$_}++ } @_;
}

my @refs = ('randstr', map { $_->{'bom-ref'} } @components);
my $bom = {
  bomFormat => 'CycloneDX',
  specVersion => '1.5',
  serialNumber => 'urn:uuid:' . join('-', substr($sum, 0, 8), substr($sum, 8, 4), '5' . substr($sum, 13, 3),
    sprintf('%x', hex(substr($sum, 16, 1)) & 3 | 8) . substr($sum, 17, 3), substr($sum, 20, 12)),
  version => 1,
  metadata => {
    timestamp => strftime('%Y-%m-%dT%H:%M:%SZ', gmtime $epoch),
    lifecycles => [{ phase => 'build' }],
    tools => { components => [{ type => 'application', supplier => $project, author => $who,
      group => 'randstr', name => 'packaging/sbom.pl', version => $debVersion }] },
    authors => [{ name => $who, email => $email }],
    supplier => $project,
    manufacture => $project,
    component => $main,
  },
  components => $kind eq 'deb' ? \@components : [],
  dependencies => [map { { ref => $_, dependsOn => [unique(@{ $dependsOn{$_} // [] })] } } @refs],
  # The graph is complete but for the zip's program, which also loads the DLLs of Windows
  # itself (kernel32, advapi32, msvcrt).
  compositions => [{ aggregate => $name =~ /\.zip$/ ? 'incomplete_third_party_proprietary_only' : 'complete',
    dependencies => ['randstr'] }],
  formulation => [{ 'bom-ref' => 'build', components => \@applications }],
};
if ($kind eq 'linked') {
  $main->{components} = \@components;
  push @{ $bom->{compositions} }, { aggregate => 'complete', assemblies => ['randstr'] };
}

open my $out, '>', "$output.new" or fail "cannot write $output.new";
print $out JSON::PP->new->canonical->pretty->indent_length(2)->encode($bom);
close $out or fail "cannot write $output.new";
rename "$output.new", $output or fail "cannot rename $output.new";
