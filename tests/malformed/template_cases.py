#!/usr/bin/python3
"""Writes the damaged diagram templates of template/: a minimal sound template
with one page, damaged in one way per file. Run from anywhere; the files are
committed, so run it again only to change or add a case."""
import os
import struct
import zipfile
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'template')
MAIN = 'http://schemas.microsoft.com/office/visio/2012/main'
REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'


def rels(kind, target):
    return ("<?xml version='1.0' encoding='UTF-8'?><Relationships "
            "xmlns='http://schemas.openxmlformats.org/package/2006/relationships'><Relationship Id='rId1' "
            "Type='http://schemas.microsoft.com/visio/2010/relationships/%s' Target='%s'/></Relationships>"
            % (kind, target))


def page(shapes):
    return "<?xml version='1.0' encoding='utf-8'?><PageContents xmlns='%s'><Shapes>%s</Shapes></PageContents>" % (
        MAIN, shapes)


SOUND_PAGE = page("<Shape Name='GL01_SimTime'><Text>t</Text></Shape><Shape Name='Label'><Section N='User'>"
                  "<Row N='Airflow_GL02'><Cell N='Value' V='1'/></Row></Section><Shapes><Shape Name='Arrow_GL02'/>"
                  "<Shape Name='airflow_text_GL02'><Text>?</Text></Shape></Shapes></Shape>")


def members(page_xml=SOUND_PAGE):
    return [
        ('[Content_Types].xml', "<?xml version='1.0'?><Types xmlns='http://schemas.openxmlformats.org/package/2006/"
                                "content-types'><Default Extension='xml' ContentType='application/xml'/></Types>"),
        ('_rels/.rels', rels('document', 'visio/document.xml')),
        ('docProps/app.xml', "<?xml version='1.0'?><Properties><Application>test</Application></Properties>"),
        ('visio/document.xml', "<?xml version='1.0'?><VisioDocument xmlns='%s'/>" % MAIN),
        ('visio/_rels/document.xml.rels', rels('pages', 'pages/pages.xml')),
        ('visio/pages/pages.xml', "<?xml version='1.0'?><Pages xmlns='%s' xmlns:r='%s'><Page ID='0' Name='Plan'>"
                                  "<Rel r:id='rId1'/></Page></Pages>" % (MAIN, REL)),
        ('visio/pages/_rels/pages.xml.rels', rels('page', 'page1.xml')),
        ('visio/pages/page1.xml', page_xml),
    ]


def write(name, entries):
    path = os.path.join(HERE, name)
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for member, data in entries:
            info = zipfile.ZipInfo(member, (1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    return path


def patch(path, member, local_offset, central_offset, value):
    """Sets a 32-bit field of one member in its local header and its central record."""
    data = bytearray(open(path, 'rb').read())
    name = member.encode()
    for sig, at in ((b'PK\x03\x04', local_offset), (b'PK\x01\x02', central_offset)):
        i = -1
        while True:
            i = data.find(sig, i + 1)
            assert i >= 0, (member, sig)
            name_at = i + (30 if sig == b'PK\x03\x04' else 46)
            if data[name_at:name_at + len(name)] == name:
                break
        struct.pack_into('<I', data, i + at, value)
    open(path, 'wb').write(data)


def rename(entries, old, new):
    return [(new if n == old else n, d) for n, d in entries]


def main():
    os.makedirs(HERE, exist_ok=True)
    crc_of = lambda text: zlib.crc32(text.encode())
    app = dict(members())['docProps/app.xml']

    path = write('copied-member-bad-crc.vsdx', members())
    patch(path, 'docProps/app.xml', 14, 16, crc_of(app) ^ 0x00ff0000)

    path = write('page-bad-crc.vsdx', members())
    patch(path, 'visio/pages/page1.xml', 14, 16, crc_of(SOUND_PAGE) ^ 1)

    path = write('page-record-smaller-than-page.vsdx', members())
    patch(path, 'visio/pages/page1.xml', 22, 24, 100)

    path = write('page-record-beyond-member-limit.vsdx', members())
    patch(path, 'visio/pages/page1.xml', 22, 24, 600 << 20)

    write('damaged-page-name.vsdx', rename(members(), 'visio/pages/page1.xml', 'visio/pages/pa#e1.xml'))
    write('page-outside-pages-folder.vsdx', rename(members(), 'visio/pages/page1.xml', 'visio/pag#s/page1.xml'))
    write('damaged-pages-part-name.vsdx', rename(members(), 'visio/pages/pages.xml', 'visio/pages/pageq.xml'))
    write('damaged-document-part-name.vsdx', rename(members(), 'visio/document.xml', 'visio/documenv.xml'))
    write('damaged-content-types-name.vsdx', rename(members(), '[Content_Types].xml', '[Content_Types].xmk'))
    write('damaged-pages-relationships-name.vsdx',
          rename(members(), 'visio/pages/_rels/pages.xml.rels', 'visio/pages/_rels/pages.xml.relz'))

    write('page-bomb-32mib.vsdx', members(b'\0' * (32 << 20)))
    write('copied-member-bomb-32mib.vsdx', members() + [('docProps/thumbnail.emf', b'\0' * (32 << 20))])
    write('many-small-bombs.vsdx', members() + [('visio/pages/b%d.xml' % i, b'\0' * (1 << 20)) for i in range(24)])

    for depth in (30000, 1000000):
        write('deep-page-%d-shapes.vsdx' % depth, members(page('<Shape>' * depth + '</Shape>' * depth)))


if __name__ == '__main__':
    main()
